#!/usr/bin/python3
"""Kovan in a real browser: headless Chromium (through chromedriver and Selenium) against the real
kovansvc, kovan-devsim and kovan-web. Logs in (wrong, then right password), adds the caller to the phone
book, watches the simulated identified call ring and be recorded, searches it by the caller's name, plays
it (the time advances, a seek lands where asked), downloads both formats (the Opus decodes to the
recording's length) and checks the bad-input answers. With --screenshots DIR it photographs every page
at desktop and phone widths.

usage: browser_test.py BUILD_DIR SOURCE_DIR [--screenshots DIR]
"""
import json
import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

CALLER = "05321234567"
CALLER_NAME = "Ayşe <b>Yılmaz</b>"  # markup in a name must show as text
CALLER_NOTE = "Müşteri <script>alert(1)</script>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=60.0, step=0.1):
    """Waits for a condition (never a fixed sleep); fails with `what` when it does not come."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            value = condition()
            if value:
                return value
        except Exception as e:  # the page may be between states
            last_error = e
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what + (": " + repr(last_error) if last_error else ""))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Rig:
    """The three programs in a scratch home, stopped in reverse order."""

    def __init__(self, build, source):
        self.build = build
        self.source = source
        self.home = tempfile.mkdtemp(prefix="kovan-web-test-")
        self.procs = []
        self.svc_port = free_port()
        self.web_port = free_port()
        self.base = "http://127.0.0.1:%d" % self.web_port

    def start(self, call_at):
        sock = os.path.join(self.home, "sim.sock")
        with open(os.path.join(self.home, "Kovan.INI"), "w") as f:
            f.write("[General]\nListenPort=%d\nMaxSessions=8\n[Devices]\nSimSocket=%s\n" % (self.svc_port, sock))
        t = call_at
        script = [
            "%.1f ring on" % t, "%.1f cid-fsk %s" % (t + 0.5, CALLER), "%.1f hook off" % (t + 2.5),
            "%.1f audio 1 tone 600 -14" % (t + 2.5), "%.1f ring off" % (t + 3), "%.1f hook on" % (t + 10.5),
            "%.1f audio 1 silence" % (t + 11),
            # A missed call with DTMF caller ID, for the statistics.
            "%.1f cid-dtmf 02125550000" % (t + 14), "%.1f ring on" % (t + 14.5), "%.1f ring off" % (t + 16.5),
        ]
        with open(os.path.join(self.home, "call.script"), "w") as f:
            f.write("\n".join(script) + "\n")
        self.spawn("sim", [os.path.join(self.build, "tools/devsim/kovan-devsim"), "--socket", sock,
                           "--script", os.path.join(self.home, "call.script")])
        wait_for("the simulator's socket", lambda: os.path.exists(sock), 20)
        self.spawn("svc", [os.path.join(self.build, "service/kovansvc"), "-S", "--home", self.home])
        wait_for("the service's port", lambda: self.listening(self.svc_port), 30)
        self.start_web()

    def start_web(self):
        self.web = self.spawn("web", [os.path.join(self.build, "web/kovan-web"), "--config",
                                      os.path.join(self.home, "kovan-web.ini"), "--listen", "127.0.0.1",
                                      "--port", str(self.web_port), "--plain-http",
                                      "--service", "127.0.0.1:%d" % self.svc_port,
                                      "--static", os.path.join(self.source, "web/static")])
        wait_for("kovan-web's port", lambda: self.listening(self.web_port), 30)

    def stop_web(self):
        self.web.send_signal(signal.SIGTERM)
        self.web.wait(30)
        self.procs.remove(self.web)

    def spawn(self, name, args):
        out = open(os.path.join(self.home, name + ".out"), "w")
        p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    @staticmethod
    def listening(port):
        try:
            with socket.create_connection(("127.0.0.1", port), 0.5):
                return True
        except OSError:
            return False

    def logs(self):
        text = ""
        for name in ("web.out", "svc.out", "sim.out", "Data/Kovan.LOG"):
            path = os.path.join(self.home, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += "---- %s\n%s\n" % (name, f.read()[-4000:])
        return text

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def browser(download_dir, language):
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required",
              "--user-data-dir=" + tempfile.mkdtemp(prefix="kovan-web-chromium-"), "--lang=" + language,
              "--window-size=1280,900"):
        o.add_argument(a)
    o.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                        "download.prompt_for_download": False,
                                        "intl.accept_languages": language})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return d


def shoot(driver, folder, name):
    if not folder:
        return
    for width, height, kind in ((1280, 900, "desktop"), (390, 844, "phone")):
        driver.set_window_size(width, height)
        time.sleep(0.3)  # let the layout settle before the picture; nothing is judged by time
        driver.save_screenshot(os.path.join(folder, "web-%s-%s.png" % (name, kind)))
    driver.set_window_size(1280, 900)


def http(rig, path, headers=None, method="GET", data=None):
    req = urllib.request.Request(rig.base + path, headers=headers or {}, method=method, data=data)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def viewer_refused(rig, record_id, user, password):
    """A viewer's note change is refused by the service and the refusal reaches the page's caller as 403
    "refused". Needs a viewer account in the rig's service (rights live in the service)."""
    status, headers, body = http(rig, "/api/login", {"Content-Type": "application/x-www-form-urlencoded"}, "POST",
                                 ("user=%s&password=%s" % (urllib.request.quote(user), urllib.request.quote(password))).encode())
    check(status == 200, "viewer login: %d %r" % (status, body))
    me = json.loads(body)
    cookie = headers["Set-Cookie"].split(";")[0]
    status, _, body = http(rig, "/api/record/%s" % record_id, {"Cookie": cookie, "X-CSRF-Token": me["csrf"],
                           "Content-Type": "application/x-www-form-urlencoded"}, "POST", b"note=viewer&flag=0")
    check(status == 403 and json.loads(body)["error"] == "refused", "viewer's note change: %d %r" % (status, body))


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def main():
    args = sys.argv[1:]
    shots = None
    if "--screenshots" in args:
        i = args.index("--screenshots")
        shots = os.path.abspath(args[i + 1])
        del args[i:i + 2]
        os.makedirs(shots, exist_ok=True)
    build, source = os.path.abspath(args[0]), os.path.abspath(args[1])
    rig = Rig(build, source)
    downloads = tempfile.mkdtemp(prefix="kovan-web-downloads-")
    driver = None
    ok = False
    try:
        rig.start(call_at=25)
        started = time.monotonic()
        driver = browser(downloads, "tr")
        d = driver

        # ---- login: the page, a wrong password, then the right one ----
        d.get(rig.base + "/")
        wait_for("the login page", lambda: d.find_element(By.ID, "pageLogin").is_displayed())
        check(d.find_element(By.ID, "loginButton").text == "Bağlan", "Turkish texts by default")
        shoot(d, shots, "login")
        d.find_element(By.ID, "loginUser").send_keys("admin")
        d.find_element(By.ID, "loginPassword").send_keys("yanlış")
        d.find_element(By.ID, "loginButton").click()
        wait_for("the refusal", lambda: "yanlış" in text(d, "loginError"))
        check("yanlış" not in d.current_url, "the password is never in the address")
        d.find_element(By.ID, "loginPassword").clear()
        d.find_element(By.ID, "loginButton").click()
        wait_for("the live page", lambda: d.find_element(By.ID, "pageLive").is_displayed())
        cookies = {c["name"]: c for c in d.get_cookies()}
        session = cookies.get("kovan_session")
        check(session and session["httpOnly"] and session["secure"] and session.get("sameSite") == "Strict",
              "session cookie flags: %r" % session)

        # ---- phone book: the caller, with markup in the name and note ----
        d.find_element(By.ID, "navPhoneBook").click()
        wait_for("the phone book page", lambda: d.find_element(By.ID, "pagePhoneBook").is_displayed())
        d.find_element(By.ID, "pbName").send_keys(CALLER_NAME)
        d.find_element(By.ID, "pbNumbers").send_keys(CALLER)
        d.find_element(By.ID, "pbNote").send_keys(CALLER_NOTE)
        d.find_element(By.ID, "pbSave").click()
        wait_for("the entry in the list", lambda: CALLER_NAME in text(d, "pbBody"))
        check(not d.find_elements(By.CSS_SELECTOR, "#pbBody b, #pbBody script"), "markup shown as text")
        shoot(d, shots, "phonebook")

        # ---- live lines: the identified call rings and is recorded ----
        d.find_element(By.ID, "navLive").click()
        wait_for("the line cards", lambda: d.find_elements(By.CSS_SELECTOR, "#liveLines .card"))
        card = wait_for("the call ringing with the caller's name and note",
                        lambda: [c for c in d.find_elements(By.CSS_SELECTOR, "#liveLines .card.ringing")
                                 if CALLER in c.text and CALLER_NAME in c.text and CALLER_NOTE in c.text],
                        timeout=90)[0]
        check(not card.find_elements(By.CSS_SELECTOR, "b, script"), "markup in the name shown as text")
        shoot(d, shots, "live-ringing")
        wait_for("the call answered and recorded",
                 lambda: [c for c in d.find_elements(By.CSS_SELECTOR, "#liveLines .card.active") if CALLER in c.text], 30)
        wait_for("the call's clock running", lambda: d.find_element(By.CSS_SELECTOR, "#liveLines .card.active .clock").text not in ("", "0:00"), 10)
        # Listening in: the line's audio plays in the browser.
        listen = d.find_element(By.CSS_SELECTOR, "#liveLines .card.active button.listen")
        listen.click()
        wait_for("the live audio playing within a second",
                 lambda: int(d.execute_script("return document.getElementById('liveAudio').dataset.samples || '0';")) > 0, 1.0, step=0.05)
        wait_for("more live audio", lambda: int(d.execute_script("return document.getElementById('liveAudio').dataset.samples || '0';")) > 22050, 10)
        shoot(d, shots, "live")
        listen.click()
        check(listen.get_attribute("aria-pressed") == "false", "listening stopped")
        wait_for("the call's end", lambda: not d.find_elements(By.CSS_SELECTOR, "#liveLines .card.active"), 60)

        # ---- search by the caller's name ----
        d.find_element(By.ID, "navSearch").click()
        wait_for("the search page", lambda: d.find_element(By.ID, "pageSearch").is_displayed())
        Select(d.find_element(By.ID, "period")).select_by_value("today")
        d.find_element(By.ID, "name").send_keys(CALLER_NAME)
        d.find_element(By.ID, "searchButton").click()
        rows = wait_for("the result row", lambda: d.find_elements(By.CSS_SELECTOR, "#resultsBody tr"), 30)
        check(len(rows) == 1 and CALLER in rows[0].text and CALLER_NAME in rows[0].text, rows[0].text)
        check("1 kayıt" in text(d, "totals"), text(d, "totals"))
        record_id = rows[0].get_attribute("data-id")
        shoot(d, shots, "search")

        # ---- player: plays, the time advances, a seek lands where asked ----
        rows[0].find_element(By.TAG_NAME, "a").click()
        wait_for("the player page", lambda: d.find_element(By.ID, "pagePlayer").is_displayed())
        duration = wait_for("the audio's duration", lambda: d.execute_script(
            "const a = document.getElementById('player'); return isFinite(a.duration) && a.duration > 0 ? a.duration : 0;"), 30)
        check(6.0 < duration < 10.0, "duration %.2f" % duration)
        d.execute_script("document.getElementById('player').play();")
        wait_for("the time to advance", lambda: d.execute_script("return document.getElementById('player').currentTime;") > 0.5, 30)
        d.execute_script("const a = document.getElementById('player'); a.pause(); a.currentTime = 4.0;")
        wait_for("the seek", lambda: not d.execute_script("return document.getElementById('player').seeking;"), 30)
        at = d.execute_script("return document.getElementById('player').currentTime;")
        check(abs(at - 4.0) < 0.3, "seek landed at %.2f" % at)
        d.execute_script("document.getElementById('player').play();")
        wait_for("playing on after the seek", lambda: d.execute_script("return document.getElementById('player').currentTime;") > 4.3, 30)
        d.execute_script("document.getElementById('player').pause();")
        wait_for("the position shown", lambda: text(d, "position").startswith("0:0") and text(d, "position") != "0:00")
        shoot(d, shots, "player")

        # ---- note and mark ----
        d.find_element(By.ID, "noteEdit").clear()
        d.find_element(By.ID, "noteEdit").send_keys("geri aranacak <i>yarın</i>")
        d.find_element(By.ID, "flagEdit").click()
        d.find_element(By.ID, "saveNote").click()
        wait_for("the note stored", lambda: text(d, "noteMessage") == "Kaydedildi")

        # ---- downloads: both formats, named by date, time and number ----
        d.find_element(By.ID, "downloadWav").click()
        d.find_element(By.ID, "downloadOpus").click()
        files = wait_for("both downloads", lambda: (lambda fs: fs if len(fs) == 2 else None)(
            sorted(f for f in os.listdir(downloads) if not f.endswith(".crdownload"))), 30)
        wav = [f for f in files if f.endswith(".wav")][0]
        opus = [f for f in files if f.endswith(".opus")][0]
        check(CALLER in wav and wav.startswith("kovan_") and CALLER in opus, files)
        with open(os.path.join(downloads, wav), "rb") as f:
            head = f.read(60)
            rest = f.read()
        check(head[:4] == b"RIFF" and struct.unpack("<H", head[20:22])[0] == 49, "a GSM 6.10 WAVE")
        gsm_seconds = (len(rest) // 65) * 320 / 22050.0
        decoded = os.path.join(downloads, "decoded.wav")
        subprocess.run(["opusdec", "--quiet", os.path.join(downloads, opus), decoded], check=True)
        with wave.open(decoded) as w:
            opus_seconds = w.getnframes() / float(w.getframerate())
        check(abs(opus_seconds - gsm_seconds) < 0.05, "Opus %.3f s, recording %.3f s" % (opus_seconds, gsm_seconds))

        # ---- statistics ----
        d.find_element(By.ID, "navStats").click()
        wait_for("the figures", lambda: d.find_elements(By.CSS_SELECTOR, "#tableDays tr td"), 30)
        shoot(d, shots, "stats")

        # ---- a call without a recording file: a clear message, not a broken player ----
        d.find_element(By.ID, "navSearch").click()
        d.find_element(By.ID, "name").clear()

        def missed_row():
            d.find_element(By.ID, "searchButton").click()
            time.sleep(0.5)  # paced retries while the missed call has not come yet; the wait judges
            return [r for r in d.find_elements(By.CSS_SELECTOR, "#resultsBody tr") if "Cevapsız" in r.text]
        missed = wait_for("the missed call in the results", missed_row, 60, step=1.0)[0]
        missed.find_element(By.TAG_NAME, "a").click()
        wait_for("the missing file's message", lambda: text(d, "playerError") == "Dosya Bulunamadı", 30)
        check(not d.find_element(By.ID, "playerBox").is_displayed(), "no player for a missing file")

        # ---- bad input: ranges, ids, no session, a token from before a restart ----
        cookie = "kovan_session=" + session["value"]
        status, headers, body = http(rig, "/api/audio/%s.opus" % record_id, {"Cookie": cookie, "Range": "bytes=0-99"})
        check(status == 206 and len(body) == 100 and headers.get("Content-Range", "").startswith("bytes 0-99/"), (status, headers))
        total = int(headers["Content-Range"].split("/")[1])
        status, headers, _ = http(rig, "/api/audio/%s.opus" % record_id, {"Cookie": cookie, "Range": "bytes=%d-" % total})
        check(status == 416 and headers.get("Content-Range") == "bytes */%d" % total, (status, headers))
        status, _, _ = http(rig, "/api/audio/999999.opus", {"Cookie": cookie})
        check(status == 404, "a record that is not there: %d" % status)
        status, _, _ = http(rig, "/api/record/%s" % record_id)
        check(status == 401, "no session: %d" % status)
        status, _, _ = http(rig, "/api/record/%s" % record_id, {"Cookie": cookie}, "POST", b"note=x")
        check(status == 403, "a change without the CSRF token: %d" % status)
        status, headers, _ = http(rig, "/")
        csp = headers.get("Content-Security-Policy", "")
        check("script-src 'self'" in csp and "unsafe-inline" not in csp, csp)

        rig.stop_web()
        rig.start_web()
        d.get(rig.base + "/#/search")
        wait_for("the login page after a restart", lambda: d.find_element(By.ID, "pageLogin").is_displayed(), 30)

        # ---- the service down: a clear message that retries ----
        d.find_element(By.ID, "loginPassword").clear()
        d.find_element(By.ID, "loginButton").click()
        wait_for("logged in again", lambda: d.find_element(By.ID, "pageLive").is_displayed())

        # ---- English when the browser asks for it ----
        driver.quit()
        driver = browser(downloads, "en-US")
        driver.get(rig.base + "/")
        wait_for("English login page", lambda: driver.find_element(By.ID, "loginButton").text == "Connect")
        check(driver.find_element(By.ID, "loginUser").accessible_name == "User name", "accessible name")

        # ---- the service down: a clear message ----
        svc = rig.procs[1]
        svc.send_signal(signal.SIGTERM)
        svc.wait(30)
        driver.find_element(By.ID, "loginUser").send_keys("admin")
        driver.find_element(By.ID, "loginButton").click()
        wait_for("the service-down message", lambda: "cannot be reached" in driver.find_element(By.ID, "loginError").text, 30)

        # ---- the viewer's refusal: needs rights in the service; KOVAN_WEB_TEST_VIEWER=user:password
        # names a viewer account the rig's service knows ----
        viewer = os.environ.get("KOVAN_WEB_TEST_VIEWER")
        if viewer:
            rig.procs[1] = rig.spawn("svc", [os.path.join(rig.build, "service/kovansvc"), "-S", "--home", rig.home])
            wait_for("the service's port again", lambda: rig.listening(rig.svc_port), 30)
            viewer_refused(rig, record_id, *viewer.split(":", 1))
        else:
            print("browser_test: viewer refusal not checked (set KOVAN_WEB_TEST_VIEWER once the service has rights)")
        print("browser_test: passed in %.0f s" % (time.monotonic() - started))
        ok = True
    finally:
        if not ok:
            sys.stderr.write(rig.logs())
        if driver:
            driver.quit()
        rig.stop()
        shutil.rmtree(downloads, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
