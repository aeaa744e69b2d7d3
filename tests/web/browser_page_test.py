"""The server's own page in a real browser: headless Chromium opens it from a
real server on loopback, reads the terminal's buffer, logs in, plays a move
in the demo game and quits back to the menus; a screenshot of the page is
left in the output directory. Usage: browser_page_test.py SOURCE BUILD OUTPUT."""

import os
import re
import sys
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import JavascriptException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import xarn_web
from xarn_web import TelnetCaller, XarnServer, NAME_PROMPT, TELNET_PROBE

SOURCE_DIR, BINARY_DIR, OUTPUT_DIR = sys.argv[1], sys.argv[2], sys.argv[3]

SCREEN_TEXT = """
  var buffer = window.xarnTerminal ? window.xarnTerminal.buffer.active : null;
  if (!buffer) return '';
  var lines = [];
  for (var i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
  return lines.join('\\n');
"""


class Browser:
    def __init__(self):
        options = webdriver.ChromeOptions()
        for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1000,700", "--ignore-certificate-errors"]:
            options.add_argument(argument)
        options.binary_location = "/usr/bin/chromium"
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

    def open(self, url):
        self.driver.get(url)

    def screen(self):
        return self.driver.execute_script(SCREEN_TEXT)

    def closed_words(self):
        return self.driver.execute_script("return window.xarnClosed || '';")

    def wait_for_screen(self, pattern, timeout=20.0):
        """The screen's text once it matches (a regular expression)."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.screen()
            if re.search(pattern, text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError("the screen never showed %r; it shows:\n%s" % (pattern, text))
            time.sleep(0.05)

    def type(self, keys):
        self.driver.find_element(By.CSS_SELECTOR, ".xterm-helper-textarea").send_keys(keys)

    def save_screenshot(self, name):
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        self.driver.save_screenshot(os.path.join(OUTPUT_DIR, name))

    def quit(self):
        self.driver.quit()


class BrowserCase(unittest.TestCase):
    settings = {}

    @classmethod
    def setUpClass(cls):
        cls.server = XarnServer.configured(SOURCE_DIR, BINARY_DIR, cls.settings)
        cls.prepare(cls.server)
        cls.server.start()
        cls.browser = Browser()

    @classmethod
    def prepare(cls, server):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        failure = cls.server.stop()
        cls.server.remove()
        if failure:
            raise AssertionError(failure)


class PageInABrowser(BrowserCase):
    # The operator's own intro screen, CP437 box drawing and all.
    settings = {"NodeMax": 1, "DefIntro": "F"}

    def test_a_player_logs_in_plays_a_move_and_quits_to_the_menus(self):
        browser = self.browser
        browser.open("http://127.0.0.1:%d/" % self.server.web_port)
        browser.wait_for_screen(r"Telnet connection detected\.")
        browser.wait_for_screen(r"Please enter your name \(ENTER for none\):")
        browser.type("Web Fox" + Keys.ENTER)
        intro = browser.wait_for_screen(r"V A N T R E L")
        self.assertRegex(intro, "\u2554\u2550{76}\u2557", "CP437 box drawing shown as Unicode")
        self.assertIn("\u2551", intro)
        browser.wait_for_screen(r"Selection: ")
        browser.type("A")
        browser.wait_for_screen(r"Welcome to Vantrel, Web Fox!")
        browser.type(" ")
        main = browser.wait_for_screen(r"Command:")
        here = re.search(r"Sector (\d+)", main).group(1)
        warp = re.search(r"Warps to: (\d+)", main).group(1)
        browser.type("M")
        browser.wait_for_screen(r"Warp to which sector")
        browser.type(warp + Keys.ENTER)
        moved = browser.wait_for_screen(r"Sector %s\b" % warp)
        self.assertNotEqual(here, warp)
        self.assertIn("Command:", moved)
        browser.save_screenshot("web-page-in-game.png")
        browser.type("Q")
        browser.wait_for_screen(r"Selection[^\n]*: *\s*$")
        self.server.wait_for_log("Connect Player via WebSocket")
        self.server.wait_for_log("Name Web Fox")
        browser.type("Q")
        self.assertIn("closed", browser.wait_for_screen(r"\*\*\* Connection closed"))

    def test_a_full_server_is_readable_on_the_page(self):
        holder = TelnetCaller(self.server.telnet_port, source="127.0.0.40")
        holder.expect(TELNET_PROBE)
        holder.send(b"\xff\xfc\xf6")
        holder.expect(NAME_PROMPT)
        try:
            self.browser.open("http://127.0.0.1:%d/" % self.server.web_port)
            text = self.browser.wait_for_screen(r"\*\*\* Connection closed")
            self.assertIn("Game server is currently full.", text)
            self.browser.save_screenshot("web-page-server-full.png")
        finally:
            holder.close()


class PageOverHttps(BrowserCase):
    @classmethod
    def prepare(cls, server):
        certificate, key = xarn_web.self_signed_certificate(server.dir)
        server.set("WebCertificate", certificate)
        server.set("WebKey", key)

    def test_a_page_served_over_https_connects_over_wss(self):
        self.browser.open("https://127.0.0.1:%d/" % self.server.web_port)
        self.browser.wait_for_screen(r"Please enter your name")
        self.server.wait_for_log("Connect Player via WebSocket TLS")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
