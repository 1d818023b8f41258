// The site's own script, in place of pkgdown's pkgdown.js (which needs
// libraries from a CDN): fills the "On this page" navigation of articles,
// reference topics and the changelog with links to the page's sections.
document.addEventListener("DOMContentLoaded", function () {
  var nav = document.getElementById("toc");
  var main = document.querySelector("main");
  if (!nav || !main) return;
  var list = document.createElement("ul");
  list.className = "nav nav-pills flex-column";
  var current = null;
  main.querySelectorAll("h2, h3").forEach(function (heading) {
    if (heading.hasAttribute("data-toc-skip")) return;
    var section = heading.closest("[id]");
    var id = heading.id || (section && section.id);
    if (!id) return;
    var item = document.createElement("li");
    item.className = "nav-item";
    var link = document.createElement("a");
    link.className = "nav-link";
    link.href = "#" + id;
    link.textContent = heading.textContent.trim();
    item.appendChild(link);
    if (heading.tagName === "H3" && current) {
      var sub = current.querySelector("ul");
      if (!sub) {
        sub = document.createElement("ul");
        sub.className = "nav nav-pills flex-column ms-3";
        current.appendChild(sub);
      }
      sub.appendChild(item);
    } else {
      list.appendChild(item);
      current = item;
    }
  });
  if (list.children.length) nav.appendChild(list);
  else nav.remove();
});
