"""The web page in a real browser (headless Chromium driven by Selenium) against the real headless
server in the network namespace, with a serial encoder on a pseudo-terminal through a lens map: opened
with the token it shows Camera 1 and its focus value, which follows the encoder; clicking Record makes
a take; choosing an encoder for zoom changes what arrives on the wire. A screenshot of the page (held
upright, as on a tablet) goes to $TARVO_SCREENSHOT_DIR when set."""

import os
import shutil
import sys
import time

import harness
from test_web_api import Rig, ZOOM_RAW, wire_value


def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("SKIPPED: python3-selenium is not installed")
        sys.exit(0)
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(driver_path):
        print("SKIPPED: chromium-driver is not installed")
        sys.exit(0)
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=820,1180", "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    return webdriver.Chrome(service=Service(driver_path), options=options)


def until(predicate, seconds, what):
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
            if last:
                return last
        except Exception as error:  # the page is still building its elements
            last = error
        time.sleep(0.1)
    raise AssertionError("%s: not within %s s (last: %r)" % (what, seconds, last))


def page_shows_live_values_records_and_assigns(build_dir):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    rx = harness.multicast_receiver("236.12.12.12", 60608, timeout=0.05)
    rig = Rig(build_dir)
    driver = None
    try:
        rig.web.wait_ready()
        driver = browser()
        driver.set_page_load_timeout(20)
        # Without the token: the page that asks for it.
        driver.get("http://127.0.0.1:8470/")
        assert driver.find_element(By.ID, "token"), driver.page_source[:300]
        driver.get("http://127.0.0.1:8470/?token=" + rig.web.token())
        assert driver.current_url == "http://127.0.0.1:8470/", driver.current_url

        def focus_text():
            card = driver.find_element(By.CSS_SELECTOR, '.camera[data-name="Camera 1"]')
            return card.find_element(By.CSS_SELECTOR, '.axis[data-axis="focus"] .value').text

        until(lambda: driver.find_element(By.ID, "connection").text == "Live", 15, "the event stream")
        until(lambda: focus_text() == "2.50 m", 15, "Camera 1's focus value 2.50 m")
        rig.feeder.value = 2000  # the map's last point: 300 cm
        until(lambda: focus_text() == "3.00 m", 10, "the focus value following the encoder")

        directory = os.environ.get("TARVO_SCREENSHOT_DIR")
        if directory:
            os.makedirs(directory, exist_ok=True)
            driver.save_screenshot(os.path.join(directory, "web_page.png"))

        # Record, then Stop: a take with the page's slate.
        slate = driver.find_element(By.ID, "slate")
        slate.clear()
        slate.send_keys("Browser")
        driver.find_element(By.ID, "record").click()
        until(lambda: "Browser" in driver.find_element(By.ID, "takeName").text, 10, "the take's name on the page")
        until(lambda: not driver.find_element(By.ID, "stop").get_attribute("disabled"), 5, "Stop enabled")
        time.sleep(1.0)
        driver.find_element(By.ID, "stop").click()
        takes = os.path.join(rig.server.data, "takes")
        until(lambda: [f for f in os.listdir(takes) if "_Browser_" in f and f.endswith(".jsonl")], 10,
              "the take's files")

        # The encoder chosen for zoom on the page: its count arrives as Camera 1's zoom on the wire.
        card = driver.find_element(By.CSS_SELECTOR, '.camera[data-name="Camera 1"]')
        Select(card.find_element(By.CSS_SELECTOR, '.axis[data-axis="zoom"] select')).select_by_visible_text(rig.name)
        wire_value(rx, ZOOM_RAW, 2000)
        print("page: live focus value, a take recorded, zoom assigned on the wire")
    finally:
        if driver is not None:
            driver.quit()
        rig.close()
        rx.close()


if __name__ == "__main__":
    harness.run_checks(page_shows_live_values_records_and_assigns, need_display=False)
