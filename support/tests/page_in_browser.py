#!/usr/bin/python3
"""Shows a fleet page in headless Chromium at each width given and says what a reader sees.

Drives the browser through its DevTools protocol (Debian's python3-websocket): the viewport is
set as a phone's or a desktop's, the page loaded, and a measure taken in the page itself. Prints
one JSON object: for each width, how wide the page lays out, which cards are wider than
themselves, every visible text smaller than 10 px as shown on screen, every bar whose tooltip
share differs from its label's; and the document as the browser built it.

usage: page_in_browser.py PAGE.html WIDTH... [--shot PREFIX]
With --shot, also a picture of the top of the page at each width, PREFIX-WIDTH.png.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

import websocket

# Generous: a busy machine may take long to start a browser, and nothing here measures time.
DEADLINE_SECONDS = 240

MEASURE = r"""
(() => {
  const width = %d;
  const scale = window.visualViewport ? window.visualViewport.scale : 1;
  const out = {
    layoutWidth: document.documentElement.scrollWidth,
    viewportScale: scale,
    overflowingCards: [],
    smallText: [],
    tooltipMismatch: [],
  };
  for (const card of document.querySelectorAll('section, .tile')) {
    if (card.scrollWidth > card.clientWidth + 1) {
      out.overflowingCards.push((card.id || card.className) + ': ' + card.scrollWidth + ' > ' + card.clientWidth);
    }
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const element = node.parentElement;
    if (!element || element.getClientRects().length === 0) continue;
    const style = getComputedStyle(element);
    if (style.visibility === 'hidden') continue;
    let size = parseFloat(style.fontSize) * scale;
    if (element instanceof SVGElement && element.getScreenCTM) {
      const m = element.getScreenCTM();
      size *= Math.hypot(m.a, m.b);
    }
    if (size < 10) out.smallText.push(node.textContent.trim().slice(0, 40) + ' (' + size.toFixed(1) + ' px)');
  }
  for (const bar of document.querySelectorAll('.chart .bar')) {
    const total = bar.querySelector('.total');
    const label = total ? total.textContent.match(/\u00b7 (\S+%%)$/) : null;
    if (!label) continue;
    for (const part of bar.querySelectorAll('[title]')) {
      if (part.classList.contains('label')) continue;
      const tip = part.getAttribute('title').match(/\((\S+%%)\)$/);
      if (!tip || tip[1] !== label[1]) out.tooltipMismatch.push(part.getAttribute('title') + ' beside ' + total.textContent);
    }
  }
  out.tooLittleRoom = out.layoutWidth > width;
  return JSON.stringify(out);
})()
"""


class Browser:
    def __init__(self, profile):
        self.process = subprocess.Popen(
            ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.deadline = time.monotonic() + DEADLINE_SECONDS
        self.socket = websocket.create_connection(self._endpoint(), timeout=DEADLINE_SECONDS,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []

    def _endpoint(self):
        seen = b""
        marker = b"DevTools listening on "
        while time.monotonic() < self.deadline:
            ready, _, _ = select.select([self.process.stderr], [], [], 1)
            if not ready:
                if self.process.poll() is not None:
                    break
                continue
            chunk = os.read(self.process.stderr.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
            at = seen.find(marker)
            if at >= 0 and b"\n" in seen[at:]:
                return seen[at + len(marker):].split(b"\n", 1)[0].strip().decode()
        raise RuntimeError("chromium gave no DevTools address: " + seen.decode(errors="replace")[-2000:])

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    self.events.remove(event)
                    return event
            if time.monotonic() > self.deadline:
                raise RuntimeError("no " + method)
            self.events.append(json.loads(self.socket.recv()))

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    args = sys.argv[1:]
    shot = None
    if "--shot" in args:
        at = args.index("--shot")
        shot = args[at + 1]
        del args[at:at + 2]
    page, widths = args[0], [int(width) for width in args[1:]]
    profile = tempfile.mkdtemp(prefix="quorvel-page-")
    browser = None
    try:
        browser = Browser(profile)
        result = {"widths": {}}
        for width in widths:
            target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            phone = width < 600
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": 844 if phone else 900, "deviceScaleFactor": 3 if phone else 1,
                          "mobile": phone}, session)
            browser.call("Page.enable", {}, session)
            browser.call("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session)
            browser.wait_for("Page.loadEventFired", session)
            measured = browser.call("Runtime.evaluate", {"expression": MEASURE % width, "returnByValue": True},
                                    session)
            result["widths"][str(width)] = json.loads(measured["result"]["value"])
            if "dom" not in result:
                dom = browser.call("Runtime.evaluate",
                                   {"expression": "document.documentElement.outerHTML", "returnByValue": True},
                                   session)
                result["dom"] = dom["result"]["value"]
            if shot:
                scale = 3 if phone else 1
                height = min(1900, browser.call("Runtime.evaluate", {
                    "expression": "document.documentElement.scrollHeight", "returnByValue": True},
                    session)["result"]["value"])
                picture = browser.call("Page.captureScreenshot", {
                    "format": "png", "captureBeyondViewport": True,
                    "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1 / scale}}, session)
                with open("%s-%d.png" % (shot, width), "wb") as out:
                    out.write(base64.b64decode(picture["data"]))
            browser.call("Target.closeTarget", {"targetId": target})
        print(json.dumps(result))
    finally:
        if browser:
            browser.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
