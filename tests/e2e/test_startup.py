"""Start-up of the real program: the log file, launch options, single instance."""

import datetime
import re
import subprocess
import time

import pytest

from harness.app import PRODUCTION_URL, SINGLE_INSTANCE_NAME, TEST_URL, wait_for_single_instance
from harness.telvo import RECORD
from harness.telvo import TIMESTAMP as TS


def opening_record(path) -> str:
    return rf'^{TS}  INFO log dosyası açıldı path="{re.escape(str(path))}"$'


def start_record(url: str, test: bool) -> str:
    return rf"^{TS}  INFO Telvo Desktop başlıyor url={re.escape(url)} test={str(test).lower()}$"


def invalid_url_record(candidate: str) -> str:
    return (rf"^{TS} ERROR geçersiz CRM adresi, varsayılana dönülüyor "
            rf"url={re.escape(candidate)} error=\S.*$")


def second_start_record(args: int, url: str) -> str:
    return (rf"^{TS}  INFO ikinci kopya engellendi, mevcut pencere öne alınıyor "
            rf"args={args} url={re.escape(url)}$")


def assert_keeps_running(*telvos, seconds: float = 1.0) -> None:
    time.sleep(seconds)
    for telvo in telvos:
        assert telvo.running, f"{telvo.name} ended\n{telvo.describe()}"


def test_normal_start_opens_the_log_file_then_logs_the_start(e2e):
    # A local time zone far from UTC, with minutes, shows a local timestamp.
    telvo = e2e.start(env={"TZ": "E2E-05:30"})
    telvo.wait_for_log(start_record(PRODUCTION_URL, False))
    lines = telvo.log_lines()
    assert telvo.log_path == e2e.home.log_path()
    assert re.match(opening_record(telvo.log_path), lines[0]), lines
    assert re.match(start_record(PRODUCTION_URL, False), lines[1]), lines
    stamp = datetime.datetime.strptime(lines[0][:26], "%Y-%m-%dT%H:%M:%S.%f")
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    assert abs((now - stamp).total_seconds()) < 60, f"{lines[0]} is not UTC (now {now})"
    assert_keeps_running(telvo)
    bad = [line for line in telvo.log_lines() if not RECORD.match(line)]
    assert not bad, f"records out of layout: {bad}"


@pytest.mark.parametrize("old_size, kept", [(5_242_880, True), (5_242_881, False)],
                         ids=["5 MiB stays", "over 5 MiB is deleted"])
def test_log_file_over_five_mib_is_deleted_at_start(e2e, old_size, kept):
    log = e2e.home.log_path()
    log.parent.mkdir(parents=True)
    old = b"o" * (old_size - 1) + b"\n"
    log.write_bytes(old)
    telvo = e2e.start()
    telvo.wait_for_log(start_record(PRODUCTION_URL, False))
    data = log.read_bytes()
    assert data.startswith(old) == kept
    new = data[len(old):] if kept else data
    first, second = new.decode().split("\n")[:2]
    assert re.match(opening_record(log), first), new
    assert re.match(start_record(PRODUCTION_URL, False), second), new


@pytest.mark.parametrize("second_args, count, url", [
    (["--url=https://u:p@host.example/x?q#f"], 2, "https://host.example/x"),
    (["--url", "https://host.example:8443/a/b?q=1", "--url=https://other.example/"], 4,
     "https://host.example:8443/a/b"),
    ([], 1, "-"),
    (["--url=crm.example"], 2, "-"),
], ids=["credentials query fragment removed", "first --url, port kept", "no --url",
        "unparsable --url"])
def test_second_start_hands_over_to_the_running_instance(e2e, second_args, count, url):
    first = e2e.start()
    first.wait_for_log(start_record(PRODUCTION_URL, False))
    wait_for_single_instance(e2e)
    second = e2e.start(second_args)
    assert second.exit_code() == 0, second.describe()
    first.wait_for_log(second_start_record(count, url))
    assert_keeps_running(first, seconds=0.5)


def test_second_start_over_the_single_instance_interface(e2e):
    """Another build of the program hands over through the D-Bus interface alone."""
    first = e2e.start()
    wait_for_single_instance(e2e)
    subprocess.run(
        ["dbus-send", f"--bus={e2e.bus.address}", "--print-reply",
         f"--dest={SINGLE_INSTANCE_NAME}", "/com/kestrova/telvo/desktop/SingleInstance",
         "org.SingleInstance.DBus.ExecuteCallback",
         "array:string:/opt/telvo/telvo-desktop,--test,--url=https://a:b@x.example:444/p?q",
         "string:/tmp"],
        check=True, capture_output=True, timeout=10)
    first.wait_for_log(second_start_record(3, "https://x.example:444/p"))
    assert_keeps_running(first, seconds=0.5)


def test_test_instances_run_beside_each_other_and_beside_a_normal_one(e2e):
    normal = e2e.start()
    normal.wait_for_log(start_record(PRODUCTION_URL, False))
    wait_for_single_instance(e2e)
    first = e2e.start(["--test"])
    first.wait_for_log(start_record(TEST_URL, True))
    second = e2e.start(["--test"])
    second.wait_for_log(start_record(TEST_URL, True))
    assert_keeps_running(normal, first, second)

    test_log = e2e.home.log_path(test=True)
    assert first.log_path == second.log_path == test_log
    records = test_log.read_text().splitlines()
    assert re.match(opening_record(test_log), records[0]), records
    assert sum(bool(re.match(opening_record(test_log), r)) for r in records) == 2, records
    assert sum(bool(re.match(start_record(TEST_URL, True), r)) for r in records) == 2, records
    normal_records = e2e.home.log_path().read_text()
    assert normal_records.count("Telvo Desktop başlıyor") == 1, normal_records
    assert "ikinci kopya" not in normal_records + "\n".join(records)


@pytest.mark.parametrize("args, env, candidate, url, test", [
    ([], {"TELVO_URL": ""}, "", PRODUCTION_URL, False),
    ([], {"TELVO_URL": "crm.example"}, "crm.example", PRODUCTION_URL, False),
    (["--test", "--url=http://[::1"], {}, "http://[::1", PRODUCTION_URL, True),
    (["--url=https://u:p@crm.example:8443/a?b#c"], {"TELVO_URL": "https://env.example/"}, None,
     "https://crm.example:8443/a", False),
    ([], {"TELVO_URL": b"https://\xff.example/"}, None, PRODUCTION_URL, False),
], ids=["TELVO_URL empty", "TELVO_URL unparsable", "test mode falls back to production",
        "--url wins and is logged redacted", "TELVO_URL not UTF-8 counts as unset"])
def test_crm_address_from_options_and_environment(e2e, args, env, candidate, url, test):
    telvo = e2e.start(args, env=env)
    telvo.wait_for_log(start_record(url, test))
    lines = telvo.log_lines()
    assert re.match(opening_record(e2e.home.log_path(test)), lines[0]), lines
    if candidate is None:
        assert re.match(start_record(url, test), lines[1]), lines
        assert not any("geçersiz CRM adresi" in line for line in lines), lines
    else:
        assert re.match(invalid_url_record(candidate), lines[1]), lines
        assert re.match(start_record(url, test), lines[2]), lines
    assert_keeps_running(telvo)


@pytest.mark.parametrize("args, url, test", [
    ([b"\xff\xfe"], PRODUCTION_URL, False),
    (["--test", "--url=https://ok.example/", b"--x=\xc3("], "https://ok.example/", True),
    ([b"--url=https://h\xff.example/"], None, False),
], ids=["lone invalid argument", "valid options around an invalid one", "invalid --url value"])
def test_arguments_that_are_not_utf8_do_not_stop_the_start(e2e, args, url, test):
    telvo = e2e.start(args)
    if url is None:  # how the value itself is read is the program's choice
        telvo.wait_for_log(rf"^{TS}  INFO Telvo Desktop başlıyor url=\S+ test=false$")
    else:
        telvo.wait_for_log(start_record(url, test))
    assert_keeps_running(telvo)


@pytest.mark.parametrize("log_filter, expected", [
    ("", []),
    ("warn", ["ERROR geçersiz CRM adresi"]),
    ("telvo_desktop::config=error", ["ERROR geçersiz CRM adresi"]),
    ("telvo_desktop=loud", [" INFO log dosyası açıldı", "ERROR geçersiz CRM adresi",
                            " INFO Telvo Desktop başlıyor"]),
], ids=["empty lets nothing pass", "warn", "one target", "bad directive means info"])
def test_log_filter_from_telvo_log(e2e, log_filter, expected):
    telvo = e2e.start(env={"TELVO_LOG": log_filter, "TELVO_URL": ""})
    # Owning the name means start-up is past every event checked here.
    wait_for_single_instance(e2e)
    assert telvo.log_path.exists()
    lines = telvo.log_lines()
    if any(start.startswith(" INFO") for start in expected):
        # Information records go on after start-up (the token read, ...).
        assert len(lines) >= len(expected), telvo.describe()
    else:
        assert len(lines) == len(expected), telvo.describe()
    # What follows the timestamp and its space: the level column and the message.
    for line, start in zip(lines, expected):
        assert re.match(TS + " ", line) and line[28:].startswith(start), telvo.describe()


@pytest.mark.parametrize("blocker", ["log folder is a file", "log file is a folder",
                                     "no HOME and no XDG_STATE_HOME"])
def test_records_go_to_standard_output_when_there_is_no_log_file(e2e, blocker):
    env = {"NO_COLOR": "1", "TELVO_URL": ""}
    if blocker == "log folder is a file":
        e2e.home.log_dir().write_text("")
    elif blocker == "log file is a folder":
        e2e.home.log_path().mkdir(parents=True)
    else:
        env.update(HOME=None, XDG_STATE_HOME=None)
    telvo = e2e.start(env=env)
    telvo.wait_for_stdout(start_record(PRODUCTION_URL, False))
    out = telvo.stdout_lines(colours=True)
    assert re.match(invalid_url_record(""), out[0]), out
    assert re.match(start_record(PRODUCTION_URL, False), out[1]), out
    assert "log dosyası açıldı" not in telvo.stdout_text()
    if blocker.startswith("no HOME"):
        assert not e2e.home.log_dir().exists()
    assert_keeps_running(telvo)


@pytest.mark.parametrize("no_color, coloured", [(None, True), ("", True), ("1", False)],
                         ids=["NO_COLOR unset", "NO_COLOR empty", "NO_COLOR set"])
def test_standard_output_colours_follow_no_color(e2e, no_color, coloured):
    e2e.home.log_dir().write_text("")
    telvo = e2e.start(env={"NO_COLOR": no_color})
    telvo.wait_for_stdout(start_record(PRODUCTION_URL, False))
    assert ("\x1b[" in telvo.stdout_text()) == coloured, repr(telvo.stdout_text())
