#!/usr/bin/env python3
"""Checks a built documentation site in headless Chromium.

    python3 tools/site_check.py SITE_DIR

Serves SITE_DIR on a loopback port, opens every HTML page in headless
Chromium over the DevTools protocol and fails a page that does not load
(a navigation error or an HTTP status of 400 or more), logs any console
error (an uncaught exception, console.error, a failed request, a resource
the browser refused), has an image that does not decode (every <img> is
decoded, lazy ones too, and a PNG or SVG of the site must be whole, as
Chromium draws part of a PNG cut short), shows a MathJax error, or links to
a page of the site that does not exist. Links to other sites are not followed. Prints one
line per page and ends with "site: N passed, N failed"; exits non-zero on
any failure.

Needs Debian's chromium and python3-websocket.
"""

import functools
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree
import zlib

import websocket

LOAD_TIMEOUT = 30.0


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("site check: no chromium found (Debian's chromium package)")


class DevTools:
    """One page target, driven over its WebSocket."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=LOAD_TIMEOUT)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        call_id = self.next_id
        self.ws.send(json.dumps({"id": call_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == call_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def collect(self, seconds, until=None):
        """Collects the events that arrive within `seconds`, and stops at the
        first event named `until`, which it returns (None if none came)."""
        if until is not None:
            for event in self.events:
                if event["method"] == until:
                    return event
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.ws.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                message = json.loads(self.ws.recv())
            except websocket.WebSocketTimeoutException:
                break
            if "method" in message:
                self.events.append(message)
                if message["method"] == until:
                    return message
        return None

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"evaluation failed: {result['exceptionDetails']}")
        return result["result"].get("value")


# Run in each page once it has loaded: waits for MathJax, decodes every image
# and collects the links and MathJax errors.
PAGE_SCRIPT = r"""
(async () => {
  if (window.MathJax && MathJax.Hub && MathJax.Hub.Queue) {
    await new Promise(resolve => MathJax.Hub.Queue(resolve));
  }
  const images = [...document.images];
  images.forEach(img => { img.loading = "eager"; });
  const broken = [];
  await Promise.all(images.map(img => img.decode().then(
    () => { if (!(img.naturalWidth > 0)) broken.push(img.getAttribute("src")); },
    () => broken.push(img.getAttribute("src")))));
  return {
    images: images.length,
    broken: broken,
    sources: images.map(img => img.currentSrc || img.src),
    links: [...document.querySelectorAll("a[href]")].map(a => a.href),
    mathErrors: document.querySelectorAll(".MathJax_Error, merror").length,
    math: document.querySelectorAll(".MathJax_CHTML, .MathJax, math").length,
  };
})()
"""


def file_problem(path):
    """Why an image file of the site is damaged where the browser may still
    draw part of it (a PNG cut short decodes in Chromium), or None."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".png"):
        if not data.startswith(b"\x89PNG\r\n\x1a\n"):
            return "not a PNG"
        at = 8
        while at + 12 <= len(data):
            length = int.from_bytes(data[at:at + 4], "big")
            kind = data[at + 4:at + 8]
            end = at + 12 + length
            if end > len(data):
                break
            if zlib.crc32(data[at + 4:end - 4]) != int.from_bytes(data[end - 4:end], "big"):
                return f"PNG chunk {kind.decode('latin-1')} fails its CRC"
            if kind == b"IEND":
                return None
            at = end
        return "PNG cut short (no IEND chunk)"
    if path.endswith(".svg"):
        try:
            xml.etree.ElementTree.fromstring(data)
        except xml.etree.ElementTree.ParseError as error:
            return f"SVG does not parse: {error}"
    return None


def page_errors(events, origin):
    """The console errors and failed loads among the DevTools events."""
    errors = []
    for event in events:
        method, params = event["method"], event.get("params", {})
        if method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text")
            errors.append(f"uncaught exception: {text}")
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            errors.append(f"console.{params['type']}: {text}")
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            errors.append(f"console error ({entry.get('source')}): {entry.get('text')} {entry.get('url', '')}".rstrip())
        elif method == "Network.loadingFailed" and not params.get("canceled"):
            errors.append(f"request failed: {params.get('errorText')} ({params.get('type')})")
        elif method == "Network.responseReceived":
            response = params.get("response", {})
            if response.get("status", 0) >= 400:
                errors.append(f"HTTP {response.get('status')} for {response.get('url')}")
            elif not response.get("url", "").startswith((origin, "data:")):
                errors.append(f"request outside the site: {response.get('url')}")
    return errors


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    site = os.path.abspath(sys.argv[1])
    pages = sorted(
        os.path.relpath(os.path.join(root, name), site)
        for root, dirs, files in os.walk(site)
        for name in files
        if name.endswith(".html") and not os.path.relpath(root, site).startswith(("mathjax", "deps"))
    )
    if not pages:
        sys.exit(f"site check: no HTML page in {site}")

    server = Server(("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"

    profile = tempfile.mkdtemp(prefix="kestovane-site-chromium-")
    chromium = subprocess.Popen(
        [chromium_binary(), "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--remote-debugging-address=127.0.0.1",
         "--remote-debugging-port=0", f"--user-data-dir={profile}", "--window-size=1280,900",
         "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    passed = failed = 0
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            if chromium.poll() is not None or time.monotonic() > deadline:
                sys.exit("site check: chromium did not start")
            time.sleep(0.1)
        port = open(port_file).read().split("\n")[0].strip()
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list") as response:
            targets = [t for t in json.load(response) if t.get("type") == "page"]
        tools = DevTools(targets[0]["webSocketDebuggerUrl"])
        for domain in ("Page", "Runtime", "Log", "Network"):
            tools.call(f"{domain}.enable")
        print(f"chromium: {tools.call('Browser.getVersion').get('product')}; site served on {origin}")

        for page in pages:
            url = f"{origin}/{urllib.parse.quote(page)}"
            tools.events = []
            problems = []
            navigation = tools.call("Page.navigate", url=url)
            if navigation.get("errorText"):
                problems.append(f"did not load: {navigation['errorText']}")
            elif tools.collect(LOAD_TIMEOUT, until="Page.loadEventFired") is None:
                problems.append(f"did not finish loading within {LOAD_TIMEOUT:.0f} s")
            info = {"images": 0, "broken": [], "links": [], "mathErrors": 0, "math": 0}
            if not problems:
                try:
                    info = tools.evaluate(PAGE_SCRIPT)
                except RuntimeError as error:
                    problems.append(str(error))
                tools.collect(0.3)
            problems += page_errors(tools.events, origin)
            problems += [f"image does not decode: {src}" for src in info["broken"]]
            for source in sorted(set(info.get("sources", []))):
                parts = urllib.parse.urlsplit(source)
                path = os.path.join(site, urllib.parse.unquote(parts.path).lstrip("/"))
                if f"{parts.scheme}://{parts.netloc}" == origin and os.path.isfile(path):
                    damage = file_problem(path)
                    if damage:
                        problems.append(f"image damaged: {parts.path}: {damage}")
            if info["mathErrors"]:
                problems.append(f"{info['mathErrors']} MathJax errors")
            for link in sorted(set(info["links"])):
                parts = urllib.parse.urlsplit(link)
                if f"{parts.scheme}://{parts.netloc}" != origin:
                    continue
                path = urllib.parse.unquote(parts.path).lstrip("/")
                target = os.path.join(site, path)
                if path == "" or path.endswith("/"):
                    target = os.path.join(target, "index.html")
                if not os.path.isfile(target):
                    problems.append(f"link to a missing page: /{path}")
            detail = f"{info['images']} images, {len(info['links'])} links, {info['math']} formulas"
            if problems:
                failed += 1
                print(f"FAILED {page} ({detail})")
                for problem in problems:
                    print(f"    {problem}")
            else:
                passed += 1
                print(f"ok     {page} ({detail})")
    finally:
        chromium.terminate()
        try:
            chromium.wait(timeout=10)
        except subprocess.TimeoutExpired:
            chromium.kill()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    print(f"site: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
