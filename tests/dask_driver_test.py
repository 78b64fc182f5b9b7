#!/usr/bin/python3
"""zoltce-dask on a real Dask scheduler and three workers on loopback, one
of them killed mid-run, against one plain `zoltce scan` of the same tree;
and the shards of a job array merged by `zoltce-dask --merge`.

  dask_driver_test.py DRIVER ZOLTCE TEXT_PLUGIN SLOW_PLUGIN

The tree holds a few thousand small text files for the text plug-in and,
spread among them, files for a test plug-in that takes 300 ms each, so that
the shards are still running when the test kills a worker.
"""

import base64
import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

DRIVER, ZOLTCE, TEXT_PLUGIN, SLOW_PLUGIN = sys.argv[1:5]
SHARDS = 6
# Both give the time of last access, which the first scan to read a file
# after it was written moves forward (relatime), so the scans that follow
# see another one.
ACCESS_TIMES = ("ZOLTMDLastUsedDate", "ZOLTMDFinderOpenDate")
DEADLINE = 90  # seconds; generous, for a loaded machine


def shard_of(path, count):
    """The split as the README documents it."""
    mask = (1 << 64) - 1
    h = 0xcbf29ce484222325
    for byte in path.encode("utf-8", "surrogateescape"):
        h = ((h ^ byte) * 0x100000001b3) & mask
    h ^= h >> 33
    h = (h * 0xff51afd7ed558ccd) & mask
    h ^= h >> 33
    h = (h * 0xc4ceb9fe1a85ec53) & mask
    h ^= h >> 33
    return (h * count) >> 64


def lines_of(path):
    """The lines of a JSON Lines file, by path; fails on a path twice."""
    lines = {}
    with open(path, "rb") as text:
        for raw in text:
            line = json.loads(raw)
            key = os.fsdecode(base64.b64decode(line["path_bytes"])) if "path_bytes" in line else line["ZOLTMDPath"]
            assert key not in lines, f"two lines for {key} in {path}"
            lines[key] = line
    return lines


def comparable(lines):
    """The lines without the members that differ between any two scans:
    the access times, and what the slow test plug-in writes, the path it
    was handed in its worker's private view of the file."""
    def kept(path, member):
        return member not in ACCESS_TIMES and not (path.endswith(".slow") and member == "ZOLTMDDescription")
    return {path: {k: v for k, v in line.items() if kept(path, k)} for path, line in lines.items()}


def outcome_summary(lines):
    """What the driver's summary should say, counted from a plain scan's
    lines by the same rule (a line without "outcome" is "failed" with an
    "error", else "read")."""
    counts = collections.Counter(line.get("outcome", "failed" if "error" in line else "read") for line in lines.values())
    return f"{len(lines)} files: " + ", ".join(f"{counts[o]} {o}" for o in ("read", "partly read", "failed", "skipped"))


def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


class Fixture:
    """A tree, the configuration routing .txt to the text plug-in and .slow
    to the slow one, and the scan options naming it."""

    def __init__(self, root):
        self.root = root
        self.tree = os.path.join(root, "tree")
        conf = os.path.join(root, "conf")
        for folder in ("plugins", "extensions"):
            os.makedirs(os.path.join(conf, folder))
        os.symlink(TEXT_PLUGIN, os.path.join(conf, "plugins", "text.so"))
        os.symlink(SLOW_PLUGIN, os.path.join(conf, "plugins", "slow.so"))
        with open(os.path.join(conf, "defaults"), "w") as defaults:
            json.dump({"tool": [{"lib": "text.so", "ext": ["txt"], "preload": True},
                                {"lib": "slow.so", "ext": ["slow"], "preload": True}],
                       "type": {"text": ["txt"], "document": ["slow"]}}, defaults)
        self.scan_options = ["--conf", os.path.join(conf, "defaults"), "--extensions",
                             os.path.join(conf, "extensions"), "--plugins", os.path.join(conf, "plugins")]
        self.paths = {self.tree}
        for d in range(30):
            folder = os.path.join(self.tree, f"d{d:02}")
            os.makedirs(folder)
            self.paths.add(folder)
            for f in range(100):
                self.paths.add(self.write(os.path.join(folder, f"note{f:03}.txt"), f"Note {f} of folder {d}\n"))
            for f in range(2):
                self.paths.add(self.write(os.path.join(folder, f"wait{f}.slow"), "slow\n"))

    @staticmethod
    def write(path, text):
        with open(path, "w") as out:
            out.write(text)
        return path

    def plain_scan(self, output):
        """One `zoltce scan` of the whole tree."""
        run = subprocess.run([ZOLTCE, "scan", "--no-progress", "--jobs", "8", "--output", output]
                             + self.scan_options + [self.tree], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        return lines_of(output)


def scheduler_address(scheduler_file):
    """The address in the scheduler's file, once it is there whole."""
    try:
        with open(scheduler_file) as info:
            return json.load(info)["address"]
    except (FileNotFoundError, ValueError, KeyError):
        return None


class Cluster:
    """dask-scheduler and a dask-worker (with its nanny) on each of the
    loopback addresses given, each in a process group of its own."""

    def __init__(self, root, hosts):
        self.processes = []
        scheduler_file = os.path.join(root, "scheduler.json")
        self.start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                    "--scheduler-file", scheduler_file])
        wait_until(lambda: scheduler_address(scheduler_file), "the scheduler")
        self.address = scheduler_address(scheduler_file)
        for n, host in enumerate(hosts):
            self.start(["dask-worker", "--scheduler-file", scheduler_file, "--host", host, "--nthreads", "1",
                        "--no-dashboard", "--name", f"w{n}", "--local-directory", os.path.join(root, f"w{n}")])
        warnings.simplefilter("ignore", DeprecationWarning)  # tornado's, about its own event loop
        from distributed import Client
        self.client = Client(self.address)
        self.client.wait_for_workers(len(hosts), timeout=DEADLINE)

    def start(self, command):
        self.processes.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))

    def worker_pids(self):
        """Worker address to the pid of the worker process (not its nanny)."""
        return self.client.run(os.getpid)

    def close(self):
        self.client.close()
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in self.processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The fields after the command, which may hold spaces.
                fields = stat.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def alive(pid):
    """Running, not a zombie left for its new parent to reap."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def stop(process):
    """Whatever a failed test left running."""
    if process.poll() is None:
        process.kill()
    process.communicate()


def runs_in_log(log):
    """The workers the driver's runs of a shard were on, from its log."""
    with open(log) as text:
        return [line.split(" on ", 1)[1].strip() for line in text if line.startswith("zoltce-dask: run ")]


class DriverOnACluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zoltce-dask-test.")
        cls.fixture = Fixture(cls.root)
        # The pinned shards' host runs nothing else the test could kill.
        cls.cluster = Cluster(cls.root, ["127.0.0.1", "127.0.0.2", "127.0.0.3"])

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()
        shutil.rmtree(cls.root)

    def driver(self, arguments, more_scan_options=(), **how):
        driver = subprocess.Popen([DRIVER, "--scheduler", self.cluster.address, "--zoltce", ZOLTCE] + arguments
                                + ["--"] + self.fixture.scan_options + list(more_scan_options),
                                stderr=subprocess.PIPE, text=True, **how)
        self.addCleanup(stop, driver)
        return driver

    def test_a_worker_killed_mid_run_costs_no_line_and_doubles_none(self):
        out = os.path.join(self.root, "out")
        driver = self.driver(["--output-dir", out, "--shards", str(SHARDS), "--jobs", "1", "-v",
                              "--pin", "0=127.0.0.3", "--pin", "1=127.0.0.3", self.fixture.tree])
        expected = collections.Counter(shard_of(path, SHARDS) for path in self.fixture.paths)

        # A shard running on one of the other hosts, well into its files
        # and far from their end: its worker is killed, as the kernel's OOM
        # killer would.
        def running_shard():
            for k in range(2, SHARDS):
                base = os.path.join(out, f"shard-{k}-of-{SHARDS}")
                if not os.path.exists(base + ".log") or not os.path.exists(base + ".jsonl"):
                    continue
                with open(base + ".jsonl", "rb") as lines:
                    done = lines.read().count(b"\n")
                if 20 <= done <= expected[k] // 2:
                    return k, runs_in_log(base + ".log")[-1]
            return None

        wait_until(lambda: running_shard() is not None or driver.poll() is not None, "a shard mid-way")
        self.assertIsNone(driver.poll(), "the driver ended before a shard was mid-way")
        killed_shard, killed_worker = running_shard()
        worker_pid = self.cluster.worker_pids()[killed_worker]
        scans = children(worker_pid)
        self.assertEqual(len(scans), 1)
        os.kill(worker_pid, signal.SIGKILL)
        # Its scan dies with it, rather than run on to its end beside the
        # shard's next run.
        wait_until(lambda: not alive(scans[0]), "the killed worker's scan to end")
        killed_base = os.path.join(out, f"shard-{killed_shard}-of-{SHARDS}")
        with open(killed_base + ".jsonl", "rb") as lines:
            self.assertLess(lines.read().count(b"\n"), expected[killed_shard])
        _, stderr = driver.communicate(timeout=DEADLINE)
        self.assertEqual(driver.returncode, 0, stderr)

        # Exactly one line per file, the lines a plain scan gives.
        plain = self.fixture.plain_scan(os.path.join(self.root, "plain.jsonl"))
        merged = lines_of(os.path.join(out, "merged.jsonl"))
        self.assertEqual(set(merged), self.fixture.paths)
        self.assertEqual(comparable(merged), comparable(plain))
        with open(os.path.join(out, "merged.jsonl"), "rb") as text:
            self.assertEqual(len(text.readlines()), len(self.fixture.paths))
        self.assertIn(f"zoltce-dask: {outcome_summary(plain)}\n", stderr)

        # Each shard holds the files the documented split gives it, once
        # (lines_of fails on a path twice), whatever the merge would hide.
        for k in range(SHARDS):
            shard = lines_of(os.path.join(out, f"shard-{k}-of-{SHARDS}.jsonl"))
            self.assertEqual({shard_of(path, SHARDS) for path in shard}, {k})

        # The killed shard ran again elsewhere and went on from its journal,
        # keeping what the first run had written.
        base = killed_base
        runs = runs_in_log(base + ".log")
        self.assertEqual(len(runs), 2, stderr)
        self.assertEqual(runs[0], killed_worker)
        with open(base + ".journal") as journal:
            starts = [json.loads(line[1:]) for line in journal if line.startswith("@")]
        self.assertEqual(len(starts), 2)
        self.assertGreater(starts[1]["size"], 0)

        # The pinned shards ran on their host alone.
        for k in (0, 1):
            for worker in runs_in_log(os.path.join(out, f"shard-{k}-of-{SHARDS}.log")):
                self.assertTrue(worker.startswith("tcp://127.0.0.3:"), worker)

    def test_a_list_from_standard_input_and_what_the_shards_report(self):
        out = os.path.join(self.root, "listed")
        listed = sorted(path for path in self.fixture.paths if path.endswith("5.txt"))
        gone = os.path.join(self.fixture.tree, "gone.txt")
        driver = self.driver(["--output-dir", out, "--shards", "3", "--files-from", "-", "--no-progress"],
                             stdin=subprocess.PIPE)
        _, stderr = driver.communicate("\n".join(listed + [gone]) + "\n", timeout=DEADLINE)
        # A listed path that cannot be examined: the scan of its shard says
        # so and exits 1, and so does the driver, with its line merged.
        self.assertEqual(driver.returncode, 1, stderr)
        self.assertIn(f"zoltce-dask: shard {shard_of(gone, 3)}: zoltce scan: ", stderr)
        merged = lines_of(os.path.join(out, "merged.jsonl"))
        self.assertEqual(set(merged), set(listed) | {gone})
        self.assertIn("error", merged[gone])

        # A bad setting stops every shard at its start: one line, status 2.
        bad = self.driver(["--output-dir", os.path.join(self.root, "bad"), "--shards", "3", self.fixture.tree],
                          ["--cfg", "[]"])
        _, stderr = bad.communicate(timeout=DEADLINE)
        self.assertEqual(bad.returncode, 2, stderr)
        self.assertRegex(stderr, r"^zoltce-dask: shard \d: zoltce scan: --cfg: not a JSON object\n$")


class MergeOfAJobArray(unittest.TestCase):
    """The README's recipe: N runs of `zoltce scan --shard K/N` side by side,
    as a job array's tasks run them, then `zoltce-dask --merge`."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zoltce-merge-test.")
        self.tree = os.path.join(self.root, "tree")
        self.paths = {self.tree}
        for f in range(300):
            folder = os.path.join(self.tree, f"d{f % 7}")
            os.makedirs(folder, exist_ok=True)
            self.paths.update({folder, Fixture.write(os.path.join(folder, f"n{f}.txt"), f"{f}\n")})
        # A name that is not UTF-8: merged by its bytes, not its repaired text.
        self.paths.add(Fixture.write(os.fsdecode(os.path.join(self.tree.encode(), b"caf\xe9.txt")), "x\n"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_the_shards_merge_into_one_scan(self):
        out = os.path.join(self.root, "out")
        os.makedirs(out)
        count = 4
        tasks = [subprocess.Popen([ZOLTCE, "scan", "--no-progress", "--jobs", "2", "--shard", f"{k}/{count}",
                                   "--output", f"{out}/shard-{k}-of-{count}.jsonl",
                                   "--resume", f"{out}/shard-{k}-of-{count}.journal", self.tree],
                                  stderr=subprocess.DEVNULL) for k in range(count)]
        self.assertEqual([task.wait(timeout=DEADLINE) for task in tasks], [0] * count)
        merge = subprocess.run([DRIVER, "--merge", out], capture_output=True, text=True)
        self.assertEqual(merge.returncode, 0, merge.stderr)
        merged = lines_of(os.path.join(out, "merged.jsonl"))
        self.assertEqual(set(merged), self.paths)
        plain = os.path.join(self.root, "plain.jsonl")
        subprocess.run([ZOLTCE, "scan", "--no-progress", "--output", plain, self.tree], check=True,
                       stderr=subprocess.DEVNULL)
        self.assertEqual(comparable(merged), comparable(lines_of(plain)))
        with open(os.path.join(out, "merged.jsonl"), "rb") as text:
            keys = [base64.b64decode(line["path_bytes"]) if "path_bytes" in line else line["ZOLTMDPath"].encode()
                    for line in map(json.loads, text)]
        self.assertEqual(keys, sorted(keys), "merged in the order of the paths' bytes")

        # A line twice (which no journal lets a scan write) is merged once,
        # and said; a last line cut short (its scan stopped mid-line) is no
        # file done.
        first_shard = f"{out}/shard-0-of-{count}.jsonl"
        with open(first_shard, "rb") as text:
            line = text.readline()
        with open(first_shard, "ab") as text:
            text.write(line + line[:20])
        doubled = subprocess.run([DRIVER, "--merge", out], capture_output=True, text=True)
        self.assertEqual(doubled.returncode, 1)
        self.assertIn("zoltce-dask: 1 paths had more than one line; one kept of each\n", doubled.stderr)
        self.assertEqual(comparable(lines_of(os.path.join(out, "merged.jsonl"))), comparable(merged))

        # A shard missing: refused, and the merged file left as it was.
        os.remove(f"{out}/shard-2-of-{count}.jsonl")
        missing = subprocess.run([DRIVER, "--merge", out], capture_output=True, text=True)
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr, f"zoltce-dask: {out}: shard 2 of {count} is missing (shard-2-of-{count}.jsonl)\n")
        self.assertEqual(set(lines_of(os.path.join(out, "merged.jsonl"))), self.paths)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
