#!/usr/bin/env python3
"""Transfer benchmark: our loopback TLS transfer against rsync over ssh, a local copy and the
SHA-256 bound, on three generated datasets. Run through `make bench`.

On the datasets named by --again (the home-like mix by default), our transfer and rsync run a
second time over the tree their first run made, unchanged: ours with "Skip existing files", which
should send none of the files again.

It then kills our transfer's destination ten times at full speed while it receives the home-like
mix, each time once it has received 1/11 of the mix's bytes in that run, and runs the transfer to
its end: the file bytes received over all runs, against the mix's, say how much a resume sends
again (--resume-kills, --resume-dataset).

It also times a transfer manifest of a million files as each side handles it: built and
encoded on the source, decoded on the destination, each in a process of its own, with the
peak memory of each.

And it pairs a source that 21 addresses (127.0.0.2 onwards) flood with connections, each held
silent and opened again at once when the source closes it: over TLS, and as bare TCP that sends
nothing; and a flood that leaves: from each address one connection that begins a TLS hello and
no more, holding its place so, while its others complete TLS, say that their user ended the
pairing session and close, three times a second. Two floods come from the destination's own
address: 50 connections a second that each send a whole TLS hello and close at once, and 12
connections at a time that each complete TLS and close (giving up on a handshake after half a
second). It gives the share of a core the source spends while flooded, whether the destination's
first connect succeeded, the time it takes to pair meanwhile, its submissions and how often the
code the source shows changed while its user typed. --pairing-flood-only runs this part alone.

Every tool runs RUNS times per dataset; each figure in the table is the median of those runs.
After every run that makes a tree, the tree is compared with the source (paths, types, modes,
bytes) and the benchmark stops with an error if they differ.

Only 127.0.0.1 is ever used: the sshd started here listens there alone, and both sides of our
transfer talk over it.

With --rtt-ms, our transfer and rsync's ssh connect through zuvo_bench_relay, which holds every
byte for half the given round-trip time in each direction, as a network between two computers
would: a small file then costs the round trips of its protocol. --rtt-ms 0 measures the relay's
own cost against a run without it.
"""

import argparse
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import statistics
import stat
import subprocess
import sys
import tempfile
import time

DATASETS = ["large", "small", "home"]
# Datasets made of the first files of another: name -> (dataset, number of files).
SUBSETS = {"small2k": ("small", 2000)}
TOOLS = ["zuvo", "rsync-ssh", "cp", "sha256"]
TOOL_LABELS = {
    "zuvo": "zuvo (TLS)",
    "rsync-ssh": "rsync -a over ssh",
    "cp": "cp -a",
    "sha256": "openssl sha256",
}
# The tools run a second time over their own unchanged result, and the label of that run.
AGAIN = {"zuvo": "zuvo-again", "rsync-ssh": "rsync-ssh-again"}
TOOL_LABELS.update({"zuvo-again": "zuvo again, skip existing", "rsync-ssh-again": "rsync -a over ssh again"})
# Which tool a run is compared with in the "vs rsync-ssh" column.
RSYNC_OF = {"zuvo": "rsync-ssh", "zuvo-again": "rsync-ssh-again"}
RUN_TIMEOUT = 900


class BenchError(Exception):
    pass


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Processes and their resource use


class Measured:
    """A command run under zuvo_bench_measure, which reads with wait4 the CPU time and peak
    resident size of the command and the descendants it waited for, so a side made of several
    processes (rsync and its ssh) counts whole."""

    helper = None  # path of zuvo_bench_measure
    scratch = None  # folder for the helper's result files
    count = 0

    def __init__(self, argv, stdout=None, stderr=None, env=None, cwd=None):
        Measured.count += 1
        self.argv = argv
        self.result_path = os.path.join(Measured.scratch, f"rusage-{Measured.count}")
        self.started = time.monotonic()
        self.process = subprocess.Popen([Measured.helper, self.result_path] + argv, stdout=stdout, stderr=stderr,
                                        env=env, cwd=cwd, start_new_session=True)
        self.finished = None
        self.status = None
        self.cpu_seconds = None
        self.peak_rss_mib = None

    @property
    def pid(self):
        return self.process.pid

    def poll(self):
        if self.status is None and self.process.poll() is not None:
            self._reaped()
        return self.status is not None

    def wait(self, deadline):
        while not self.poll():
            if time.monotonic() > deadline:
                self.kill()
                raise BenchError("timed out: " + " ".join(self.argv))
            time.sleep(0.002)
        return self.status

    def terminate(self):
        """Asks the command (through the helper, which passes it on) to stop."""
        self.process.send_signal(signal.SIGTERM)

    def _reaped(self):
        self.finished = time.monotonic()
        self.status = self.process.returncode
        try:
            with open(self.result_path) as f:
                user, system, rss_kib = f.read().split()
            os.unlink(self.result_path)
            self.cpu_seconds = float(user) + float(system)
            self.peak_rss_mib = int(rss_kib) / 1024.0
        except (FileNotFoundError, ValueError):
            pass

    def kill(self):
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self._reaped()


def descendants_of(pid):
    found = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
    except FileNotFoundError:
        return found
    for child in children:
        found.append(child)
        found += descendants_of(child)
    return found


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------------------------
# Trees


def tree_files(root):
    """Relative paths of the regular files below root, sorted, and their total size."""
    files = []
    total = 0
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode):
                files.append(os.path.relpath(path, root))
                total += st.st_size
    return files, total


def tree_entries(root):
    entries = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            entries[os.path.relpath(path, root)] = os.lstat(path)
    return entries


def same_bytes(a, b):
    with open(a, "rb", buffering=0) as fa, open(b, "rb", buffering=0) as fb:
        while True:
            ba = fa.read(1 << 20)
            bb = fb.read(1 << 20)
            if ba != bb:
                return False
            if not ba:
                return True


def read_tree(root):
    """Reads every file below root, so that each tool finds the source in the page cache and
    none pays for warming it for the ones after it."""
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "rb", buffering=0) as f:
                while f.read(1 << 20):
                    pass


def verify_tree(source, destination, tool):
    """Fails unless destination holds exactly source's folders and files with their modes and
    bytes."""
    expected = tree_entries(source)
    actual = tree_entries(destination)
    problems = []
    for path in sorted(set(expected) - set(actual)):
        problems.append(f"missing: {path}")
    for path in sorted(set(actual) - set(expected)):
        problems.append(f"unexpected: {path}")
    for path in sorted(set(expected) & set(actual)):
        want, got = expected[path], actual[path]
        if stat.S_IFMT(want.st_mode) != stat.S_IFMT(got.st_mode):
            problems.append(f"type differs: {path}")
            continue
        if stat.S_IMODE(want.st_mode) != stat.S_IMODE(got.st_mode):
            problems.append(f"mode differs: {path}: {stat.S_IMODE(want.st_mode):o} != "
                            f"{stat.S_IMODE(got.st_mode):o}")
        if stat.S_ISREG(want.st_mode):
            if want.st_size != got.st_size:
                problems.append(f"size differs: {path}: {want.st_size} != {got.st_size}")
            elif not same_bytes(os.path.join(source, path), os.path.join(destination, path)):
                problems.append(f"bytes differ: {path}")
    if problems:
        shown = "\n  ".join(problems[:20])
        more = f"\n  … and {len(problems) - 20} more" if len(problems) > 20 else ""
        raise BenchError(f"{tool}: the destination differs from the source "
                         f"({len(problems)} problems):\n  {shown}{more}")


def remove_tree(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


# ---------------------------------------------------------------------------------------------
# The tools. Each returns a dict: wall, cpu_src, cpu_dst, rss_src, rss_dst, and for ours the
# main-loop stalls.


class Sshd:
    """A throwaway sshd on 127.0.0.1 that admits only the current user with a key made here."""

    def __init__(self, private):
        self.private = private
        self.port = None
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.sshd_path = shutil.which("sshd") or "/usr/sbin/sshd"
        self.host_key = os.path.join(private, "host_ed25519")
        self.client_key = os.path.join(private, "client_ed25519")
        for key in (self.host_key, self.client_key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "zuvo-bench", "-f", key],
                           check=True)
        shutil.copyfile(self.client_key + ".pub", os.path.join(private, "authorized_keys"))
        os.chmod(os.path.join(private, "authorized_keys"), 0o600)
        # The privilege-separated child of sshd needs this folder.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

    def _configure(self):
        self.port = free_loopback_port()
        config = os.path.join(self.private, "sshd_config")
        with open(config, "w") as f:
            f.write(f"""Port {self.port}
ListenAddress 127.0.0.1
HostKey {self.host_key}
PidFile none
AuthorizedKeysFile {self.private}/authorized_keys
AllowUsers {self.user}
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
LogLevel VERBOSE
""")
        with open(self.host_key + ".pub") as pub:
            kind, key = pub.read().split()[:2]
        with open(os.path.join(self.private, "known_hosts"), "w") as f:
            f.write(f"[127.0.0.1]:{self.port} {kind} {key}\n")
        return config

    def start(self):
        """Starts a new sshd (one per run, so its resource use is that run's)."""
        config = self._configure()
        self.log_path = os.path.join(self.private, "sshd.log")
        self.log = open(self.log_path, "w")
        self.process = Measured([self.sshd_path, "-D", "-e", "-f", config], stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.log_path) as f:
                if f"Server listening on 127.0.0.1 port {self.port}" in f.read():
                    return
            if self.process.poll():
                break
            time.sleep(0.01)
        self.stop()
        with open(self.log_path) as f:
            raise BenchError("sshd did not start:\n" + f.read())

    def ssh_command(self, port=None):
        """The ssh of rsync -e; port, when given, is a relay's in front of this sshd."""
        # The host key is known under sshd's own port, whichever port the connection goes to.
        return (f"ssh -F /dev/null -p {port or self.port} -o HostKeyAlias=[127.0.0.1]:{self.port} "
                f"-i {self.client_key} -o IdentitiesOnly=yes -o BatchMode=yes "
                f"-o StrictHostKeyChecking=yes -o UserKnownHostsFile={self.private}/known_hosts "
                f"-o GlobalKnownHostsFile=/dev/null -o LogLevel=ERROR")

    def stop(self):
        """Stops sshd once its sessions have ended, and returns it (measured)."""
        # The helper's one child is sshd itself; anything below it is a session still ending.
        deadline = time.monotonic() + 10
        while len(descendants_of(self.process.pid)) > 1 and time.monotonic() < deadline:
            time.sleep(0.005)
        if self.process.status is None:
            self.process.terminate()
            self.process.wait(time.monotonic() + 10)
        self.log.close()
        return self.process


# ---------------------------------------------------------------------------------------------
# A network round trip


class Relay:
    """zuvo_bench_relay in front of a server on 127.0.0.1: a connection to its port reaches the
    server with each direction held for half the round-trip time."""

    def __init__(self, helper, rtt_ms, private):
        self.helper = helper
        self.rtt_ms = rtt_ms
        self.errors_path = os.path.join(private, "relay.err")
        self.process = None
        self.port = None

    def start(self, target_port):
        if not os.access(self.helper, os.X_OK):
            raise BenchError(f"the relay is not built: {self.helper}")
        self.errors = open(self.errors_path, "w+")
        self.process = Measured([self.helper, "--target-port", str(target_port), "--rtt-ms", str(self.rtt_ms)],
                                stdout=subprocess.PIPE, stderr=self.errors)
        output = self.process.process.stdout
        ready, _, _ = select.select([output], [], [], 10)
        line = output.readline() if ready else b""
        if not line.startswith(b"listening on "):
            self.process.kill()
            self.process.process.stdout.close()
            self.process = None
            raise BenchError("the relay did not start: " + self._said())
        self.port = int(line.split()[-1])
        return self.port

    def stop(self):
        """Stops the relay and returns its CPU seconds and how late its writes were on average (µs)."""
        self.process.terminate()
        status = self.process.wait(time.monotonic() + 10)
        self.process.process.stdout.close()
        said = self._said()
        if status != 0:
            raise BenchError(f"the relay failed (exit {status}): {said}")
        process, self.process = self.process, None
        late = re.search(r"writes late by (\d+) us on average", said)
        return process.cpu_seconds, int(late.group(1)) if late else None

    def _said(self):
        self.errors.seek(0)
        text = self.errors.read().strip()
        self.errors.close()
        return text


# A server for the relay's check: it echoes what it reads and half-closes after the end.
ECHO_SERVER = """
import socket
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        data = connection.recv(1 << 16)
        if not data:
            break
        connection.sendall(data)
    connection.shutdown(socket.SHUT_WR)
    connection.close()
"""


def round_trip(port, count):
    """The median time for 64 bytes to reach the echo server behind port and come back."""
    times = []
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(count):
            started = time.perf_counter()
            s.sendall(b"p" * 64)
            received = 0
            while received < 64:
                data = s.recv(64 - received)
                if not data:
                    raise BenchError("the echo server closed early")
                received += len(data)
            times.append(time.perf_counter() - started)
    return statistics.median(times)


def echoes_whole(port):
    """Whether bytes sent to the echo server behind port, then a half-close, come back in order and
    followed by the end of the stream."""
    payload = bytes(range(251)) * 4177  # about 1 MiB; 251 is prime, so a shifted run shows
    back = bytearray()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(payload)
        s.shutdown(socket.SHUT_WR)
        while True:
            data = s.recv(1 << 16)
            if not data:
                break
            back += data
    return bytes(back) == payload


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build_dir)
        self.data = os.path.abspath(args.data_dir)
        self.work = os.path.join(self.data, "runs")
        self.private = tempfile.mkdtemp(prefix="zuvo-bench-")
        os.chmod(self.private, 0o700)
        self.peer = os.path.join(self.build, "tests", "tools", "zuvo_transfer_peer")
        Measured.helper = os.path.join(self.build, "bench", "zuvo_bench_measure")
        Measured.scratch = self.private
        self.sshd = None
        self.relay = None
        if args.rtt_ms is not None:
            self.relay = Relay(os.path.join(self.build, "bench", "zuvo_bench_relay"), args.rtt_ms, self.private)
        self.link_check = None

    def close(self):
        if self.relay is not None and self.relay.process is not None:
            self.relay.process.kill()
        shutil.rmtree(self.private, ignore_errors=True)
        remove_tree(self.work)

    # Datasets -----------------------------------------------------------------------------

    def dataset(self, name):
        folder = os.path.join(self.data, name)
        if name in SUBSETS:
            if not os.path.isdir(folder):
                self.make_subset(name, folder)
            return folder
        if not os.path.isdir(folder):
            log(f"generating the {name} dataset in {folder}")
            subprocess.run([os.path.join(self.build, "bench", "zuvo_bench_dataset"), name, folder], check=True)
        return folder

    def make_subset(self, name, folder):
        """Copies the first files of another dataset, in the order the walk meets them, with their
        folders, modes and times."""
        base, count = SUBSETS[name]
        source = self.dataset(base)
        files, _ = tree_files(source)
        log(f"copying the first {count} files of the {base} dataset to {folder}")
        partial = folder + ".partial"
        remove_tree(partial)
        os.makedirs(partial)
        for path in files[:count]:
            os.makedirs(os.path.join(partial, os.path.dirname(path)), exist_ok=True)
            shutil.copy2(os.path.join(source, path), os.path.join(partial, path))
        for parent, dirs, _ in os.walk(partial):
            for name in dirs:
                path = os.path.join(parent, name)
                shutil.copystat(os.path.join(source, os.path.relpath(path, partial)), path)
        os.rename(partial, folder)

    # Links --------------------------------------------------------------------------------

    def link_port(self, server_port):
        """The port a client reaches the server on: through the relay when one is asked for."""
        if self.relay is None:
            return server_port
        return self.relay.start(server_port)

    def end_link(self, run):
        """Stops the relay, if one ran, once the run is over, and notes in the run its CPU time and
        how late it wrote."""
        if self.relay is not None and self.relay.process is not None:
            run["cpu_relay"], run["relay_late_us"] = self.relay.stop()

    def check_link(self):
        """Measures the relay's round trip beside a direct one, and checks that it passes bytes in
        order and the end of the stream after them."""
        echo = subprocess.Popen([sys.executable, "-c", ECHO_SERVER], stdout=subprocess.PIPE, text=True)
        try:
            port = int(echo.stdout.readline())
            direct = round_trip(port, 200)
            relayed_port = self.link_port(port)
            try:
                relayed = round_trip(relayed_port, 200)
                whole = echoes_whole(relayed_port)
            finally:
                self.end_link({})
        finally:
            echo.kill()
            echo.wait()
            echo.stdout.close()
        if not whole:
            raise BenchError("the relay did not pass the bytes and the end of the stream as sent")
        if relayed < self.args.rtt_ms / 1000:
            raise BenchError(f"the relay's round trip is {relayed * 1000:.3f} ms, below the "
                             f"{self.args.rtt_ms} ms asked")
        self.link_check = (relayed, direct)
        log(f"relay: a round trip takes {relayed * 1000:.3f} ms through it ({self.args.rtt_ms:g} ms asked), "
            f"{direct * 1000:.3f} ms direct")

    # Tools --------------------------------------------------------------------------------

    def start_zuvo_side(self, role, folder, scratch, exchange, transfer_id, options, stdout, port=None):
        """One side of our transfer, its application's own files (checkpoints, logs) in scratch,
        out of both trees; a folder there that exists already is kept, as a later run of the same
        transfer finds it."""
        if not os.access(self.peer, os.X_OK):
            raise BenchError(f"the transfer peer is not built: {self.peer}")
        env = dict(os.environ)
        for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env[variable] = os.path.join(scratch, role, variable.lower())
            os.makedirs(env[variable], exist_ok=True)
        env["QT_QPA_PLATFORM"] = "offscreen"
        argv = [self.peer, "--role", role, "--folder", folder, "--exchange", exchange] + options
        if role == "source":
            argv += ["--transfer-id", transfer_id]
        if port is not None:
            argv += ["--port", str(port)]
        return Measured(argv, stdout=stdout, stderr=subprocess.STDOUT, env=env)

    def run_zuvo(self, source, destination, run_id, again=False):
        scratch = os.path.join(self.private, f"zuvo-{run_id}")
        exchange = os.path.join(scratch, "exchange")
        os.makedirs(exchange)
        os.makedirs(destination, exist_ok=again)
        outputs = {}
        processes = {}
        ports = {}
        if self.relay is not None:
            listening = free_loopback_port()
            ports = {"source": listening, "destination": self.link_port(listening)}
        started = time.monotonic()
        for role, folder in (("source", source), ("destination", destination)):
            options = ["--stall-probe"]
            if role == "source" and again:
                options += ["--conflict-policy", "skip"]
            if role == "destination":
                # Only the result line is read: a line per chunk would be counted as our cost.
                options += ["--no-progress"]
            outputs[role] = open(os.path.join(scratch, f"{role}.out"), "w+")
            processes[role] = self.start_zuvo_side(role, folder, scratch, exchange, f"BENCH-{run_id}", options,
                                                   outputs[role], ports.get(role))
        deadline = started + RUN_TIMEOUT
        try:
            while not all(p.poll() for p in processes.values()):
                if time.monotonic() > deadline:
                    raise BenchError("our transfer timed out")
                # One side failing leaves the other waiting for its peer: stop there.
                if any(p.status not in (None, 0) for p in processes.values()):
                    break
                time.sleep(0.002)
        finally:
            for p in processes.values():
                if p.status is None:
                    p.kill()
            link = {}
            self.end_link(link)
        wall = max(p.finished for p in processes.values()) - started
        results = {}
        for role, out in outputs.items():
            out.seek(0)
            text = out.read()
            out.close()
            for line in text.splitlines():
                if line.startswith("{"):
                    try:
                        event = json.loads(line)
                    except ValueError:
                        continue
                    if event.get("event") == "result":
                        results[role] = event
            if processes[role].status != 0 or not results.get(role, {}).get("complete"):
                tail = "\n".join(text.splitlines()[-20:])
                raise BenchError(f"our transfer failed on the {role} (exit {processes[role].status}):\n{tail}")
        shutil.rmtree(scratch, ignore_errors=True)
        return {
            "wall": wall,
            "cpu_src": processes["source"].cpu_seconds,
            "cpu_dst": processes["destination"].cpu_seconds,
            "rss_src": processes["source"].peak_rss_mib,
            "rss_dst": processes["destination"].peak_rss_mib,
            "stall_src": results["source"].get("longestStallMs"),
            "stall_dst": results["destination"].get("longestStallMs"),
            "sent": results["source"].get("bytesTransferred"),
            **link,
        }

    def run_rsync(self, source, destination, run_id, again=False):
        if self.sshd is None:
            self.sshd = Sshd(self.private)
        self.sshd.start()
        link = {}
        try:
            port = self.link_port(self.sshd.port)
            started = time.monotonic()
            statistics_path = os.path.join(self.private, "rsync-stats")
            with open(statistics_path, "w") as statistics_out:
                client = Measured(["rsync", "-a", "--stats", "-e", self.sshd.ssh_command(port), source + "/",
                                   f"{self.sshd.user}@127.0.0.1:{destination}/"], stdout=statistics_out)
                status = client.wait(started + RUN_TIMEOUT)
            wall = client.finished - started
            with open(statistics_path) as f:
                literal = re.search(r"Literal data: ([\d,]+) bytes", f.read())
            sent = int(literal.group(1).replace(",", "")) if literal else None
        finally:
            # sshd's sessions end once the relay has passed on the client's end of stream.
            try:
                server = self.sshd.stop()
            finally:
                self.end_link(link)
        if status != 0:
            with open(self.sshd.log_path) as f:
                raise BenchError(f"rsync failed (exit {status}); sshd said:\n{f.read()}")
        return {"wall": wall, "cpu_src": client.cpu_seconds, "cpu_dst": server.cpu_seconds,
                "rss_src": client.peak_rss_mib, "rss_dst": server.peak_rss_mib, "sent": sent, **link}

    def run_cp(self, source, destination, run_id):
        started = time.monotonic()
        p = Measured(["cp", "-a", source, destination])
        if p.wait(started + RUN_TIMEOUT) != 0:
            raise BenchError("cp -a failed")
        return {"wall": p.finished - started, "cpu_src": p.cpu_seconds, "rss_src": p.peak_rss_mib}

    def run_sha256(self, source, destination, run_id):
        files, _ = tree_files(source)
        listing = os.path.join(self.private, "files.list")
        with open(listing, "wb") as f:
            f.write(b"".join(os.fsencode(os.path.join(source, p)) + b"\0" for p in files))
        digests = os.path.join(self.private, "digests")
        with open(digests, "w") as out:
            started = time.monotonic()
            # xargs runs one openssl after another: one core.
            p = Measured(["xargs", "-0", "-a", listing, "openssl", "dgst", "-sha256"], stdout=out)
            status = p.wait(started + RUN_TIMEOUT)
        with open(digests) as f:
            count = sum(1 for _ in f)
        if status != 0 or count != len(files):
            raise BenchError(f"openssl dgst failed (exit {status}, {count} of {len(files)} digests)")
        return {"wall": p.finished - started, "cpu_src": p.cpu_seconds, "rss_src": p.peak_rss_mib}

    # Runs ---------------------------------------------------------------------------------

    def measure(self, dataset, tool):
        """The runs of tool on dataset, and of its second run when one is asked for (else None)."""
        source = self.dataset(dataset)
        runner = {"zuvo": self.run_zuvo, "rsync-ssh": self.run_rsync, "cp": self.run_cp,
                  "sha256": self.run_sha256}[tool]
        again = tool in AGAIN and dataset in self.args.again.split(",")
        runs = []
        second_runs = []
        for index in range(self.args.runs):
            destination = os.path.join(self.work, f"{tool}-{dataset}")
            remove_tree(destination)
            os.makedirs(self.work, exist_ok=True)
            # Each run starts with no dirty pages of the one before.
            os.sync()
            run = runner(source, destination, f"{dataset}-{index}")
            if tool != "sha256":
                verify_tree(source, destination, TOOL_LABELS[tool])
            log(f"  {dataset:6} {TOOL_LABELS[tool]:18} run {index + 1}: {run['wall']:.2f} s")
            runs.append(run)
            if again:
                os.sync()
                second = runner(source, destination, f"{dataset}-{index}-again", again=True)
                verify_tree(source, destination, TOOL_LABELS[AGAIN[tool]])
                log(f"  {dataset:6} {TOOL_LABELS[AGAIN[tool]]:18} run {index + 1}: {second['wall']:.2f} s, "
                    f"{fmt(second.get('sent'), 0)} bytes of files sent")
                second_runs.append(second)
            remove_tree(destination)
        return runs, second_runs if again else None

    def measure_resume(self, dataset, kills, run_id):
        """Our transfer of dataset at full speed with its destination killed `kills` times, each
        time once it has received 1/(kills + 1) of the dataset's bytes in that run, and then run
        to the end. What each run's destination received of files, from its line per chunk (the
        lines it wrote before it died included)."""
        source = self.dataset(dataset)
        _, total = tree_files(source)
        destination = os.path.join(self.work, f"zuvo-resume-{dataset}")
        remove_tree(destination)
        os.makedirs(destination)
        scratch = os.path.join(self.private, f"zuvo-resume-{run_id}")
        transfer_id = f"BENCH-RESUME-{run_id}"
        os.sync()
        received = []
        for attempt in range(kills + 1):
            exchange = os.path.join(scratch, f"exchange-{attempt}")
            os.makedirs(exchange)
            with open(os.path.join(scratch, f"source-{attempt}.out"), "w+") as source_out:
                sender = self.start_zuvo_side("source", source, scratch, exchange, transfer_id, [], source_out)
                receiver = self.start_zuvo_side("destination", destination, scratch, exchange, transfer_id, [],
                                                subprocess.PIPE)
                try:
                    shown, result, killed = self.follow_destination(receiver, total / (kills + 1)
                                                                    if attempt < kills else None)
                    sender.wait(time.monotonic() + RUN_TIMEOUT)
                finally:
                    sender.kill()
                    receiver.kill()
                    receiver.process.stdout.close()
                if attempt < kills and not killed:
                    raise BenchError(f"the resumed transfer ended before its kill {attempt + 1}")
                if attempt == kills and (receiver.status != 0 or not (result or {}).get("complete")):
                    source_out.seek(0)
                    tail = "\n".join(source_out.read().splitlines()[-20:])
                    raise BenchError(f"the resumed transfer did not complete (destination exit {receiver.status}):"
                                     f" {result}\n{tail}")
            received.append(shown)
            log(f"  resume {dataset:6} run {run_id}, {'kill ' + str(attempt + 1) if attempt < kills else 'last'}: "
                f"{shown / 2**20:.1f} MiB received")
        verify_tree(source, destination, "zuvo (resumed)")
        remove_tree(destination)
        shutil.rmtree(scratch, ignore_errors=True)
        return {"received": sum(received), "total": total, "runs": received, "ratio": sum(received) / total}

    def follow_destination(self, receiver, kill_at):
        """Reads the destination's lines as they come; kills it once the files' bytes it shows in
        this run reach kill_at (when given). The bytes shown, its result line (if any) and whether
        it was killed."""
        shown = {}
        result = None
        killed = False
        deadline = time.monotonic() + RUN_TIMEOUT
        output = receiver.process.stdout
        for line in output:
            if time.monotonic() > deadline:
                raise BenchError("the resumed transfer timed out")
            if not line.startswith(b"{"):
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("event") == "progress":
                shown[event["file"]] = max(shown.get(event["file"], 0), event["fileBytes"])
                if kill_at is not None and not killed and sum(shown.values()) >= kill_at:
                    os.killpg(receiver.pid, signal.SIGKILL)
                    killed = True
            elif event.get("event") == "result":
                result = event
        receiver.wait(deadline)
        return sum(shown.values()), result, killed


# ---------------------------------------------------------------------------------------------
# The manifest of many files


def measure_manifest(build, private, items, runs):
    """Each side of a manifest of `items` files: build and encode on the source, decode on the
    destination, each in a process of its own; the runs' seconds and peak memory."""
    tool = os.path.join(build, "bench", "zuvo_bench_manifest")
    text = os.path.join(private, "manifest.json")
    sides = {"source": [], "destination": []}
    try:
        for index in range(runs):
            for side, argv in (("source", [tool, "source", text, str(items)]), ("destination", [tool, "destination", text])):
                with open(os.path.join(private, f"manifest-{side}.out"), "w+") as out:
                    started = time.monotonic()
                    process = Measured(argv, stdout=out)
                    if process.wait(started + RUN_TIMEOUT) != 0:
                        raise BenchError(f"the manifest's {side} failed (exit {process.status})")
                    out.seek(0)
                    figures = json.loads(out.read())
                figures["rss"] = process.peak_rss_mib
                sides[side].append(figures)
                log(f"  manifest {side:11} run {index + 1}: {figures}")
    finally:
        if os.path.exists(text):
            os.unlink(text)
    return sides


def manifest_table(sides):
    source, destination = sides["source"], sides["destination"]
    rows = [["side", "items", "MiB of text", "steps", "seconds", "peak RSS MiB"],
            ["source", str(source[0]["items"]), fmt(source[0]["bytes"] / 2**20, 0), "build + encode",
             fmt(median(source, "build")) + " + " + fmt(median(source, "encode")), fmt(median(source, "rss"), 0)],
            ["destination", str(destination[0]["items"]), fmt(destination[0]["bytes"] / 2**20, 0), "decode",
             fmt(median(destination, "decode")), fmt(median(destination, "rss"), 0)]]
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for r in [rows[0], ["-" * w for w in widths]] + rows[1:]:
        lines.append("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Pairing beside a flood of connections

FLOOD_KINDS = {"tls": "silent TLS", "tcp": "bare TCP", "leave": "TLS begun and held, TLS saying it ended",
               "hello-close": "TLS hello, then closed", "handshake-close": "TLS, then closed"}
# The kinds that come from the destination's own address, as a program on its computer would, and
# what they open there.
FLOOD_AT_DESTINATION = {"hello-close": "127.0.0.1, 50 a second", "handshake-close": "127.0.0.1, 12 at a time"}
FLOOD_WARMUP = 1.0
FLOOD_WINDOW = 4.0


def cpu_seconds_of(pid):
    """User and system seconds a running process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def await_file(path, deadline):
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if time.monotonic() > deadline:
            raise BenchError(f"nothing was written to {path}")
        time.sleep(0.02)
    with open(path) as f:
        return f.read().strip()


def pairing_flood_run(tool, private, kind, addresses, per_address):
    """One source flooded from `addresses` addresses; its CPU share over a window of the flood,
    then a destination that pairs meanwhile."""
    folder = tempfile.mkdtemp(prefix="flood-", dir=private)
    port_file, code_file = os.path.join(folder, "port"), os.path.join(folder, "code")
    with open(os.path.join(folder, "source.log"), "w") as source_log:
        source = subprocess.Popen([tool, "source", "--port-file", port_file, "--code-file", code_file],
                                  stdout=subprocess.DEVNULL, stderr=source_log)
    flood = None
    try:
        port = await_file(port_file, time.monotonic() + 10)
        flood = subprocess.Popen([tool, "flood", "--port", port, "--addresses", str(addresses), "--per-address",
                                  str(per_address), "--kind", kind], stdout=subprocess.PIPE, text=True)
        flood_started = time.monotonic()
        time.sleep(FLOOD_WARMUP)
        before, started = cpu_seconds_of(source.pid), time.monotonic()
        time.sleep(FLOOD_WINDOW)
        share = (cpu_seconds_of(source.pid) - before) / (time.monotonic() - started)
        destination = subprocess.run([tool, "destination", "--port", port, "--code-file", code_file],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=RUN_TIMEOUT)
        lines = [line for line in destination.stdout.splitlines() if line.startswith("{")]
        result = json.loads(lines[-1]) if lines else {}
        if not result:
            raise BenchError(f"the destination said nothing beside the {FLOOD_KINDS[kind]} flood")
    finally:
        flooded = {}
        if flood is not None:
            flood.terminate()
            out, _ = flood.communicate(timeout=30)
            lines = [line for line in out.splitlines() if line.startswith("{")]
            flooded = json.loads(lines[-1]) if lines else {}
            flood_seconds = time.monotonic() - flood_started
        source.kill()
        source.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return {"paired": result["paired"], "first_connect": result["firstConnect"], "error": result.get("error"),
            "cpu_share": share, "connect": result["connectSeconds"], "pair": result.get("pairSeconds"),
            "submissions": result["submissions"], "code_changes": result["codeChanges"],
            "connections_per_second": flooded.get("connections", 0) / flood_seconds,
            "handshakes_per_second": flooded.get("handshakes", 0) / flood_seconds}


def measure_pairing_flood(build, private, addresses, per_address, runs):
    tool = os.path.join(build, "bench", "zuvo_bench_pairing")
    results = {}
    for kind in FLOOD_KINDS:
        results[kind] = []
        for index in range(runs):
            run = pairing_flood_run(tool, private, kind, addresses, per_address)
            log(f"  pairing beside a {FLOOD_KINDS[kind]} flood, run {index + 1}: {run}")
            results[kind].append(run)
    return results


def pairing_flood_table(results, addresses, per_address):
    rows = [["flood", "connections", "source CPU, % of a core", "flood conn/s", "flood TLS handshakes/s",
             "first connect", "connect s", "paired", "submit to paired s", "submissions", "code changes"]]
    for kind, runs in results.items():
        paired = [r for r in runs if r["paired"]]
        rows.append([FLOOD_KINDS[kind], FLOOD_AT_DESTINATION.get(kind, f"{addresses} addresses x {per_address}"),
                     fmt(median(runs, "cpu_share") * 100, 1), fmt(median(runs, "connections_per_second"), 0),
                     fmt(median(runs, "handshakes_per_second"), 0),
                     f"{sum(1 for r in runs if r['first_connect'])} of {len(runs)}", fmt(median(runs, "connect"), 3),
                     f"{len(paired)} of {len(runs)}", fmt(median(paired, "pair"), 3),
                     fmt(max(r["submissions"] for r in runs), 0), fmt(max(r["code_changes"] for r in runs), 0)])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for r in [rows[0], ["-" * w for w in widths]] + rows[1:]:
        lines.append("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# The table


def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def table(results, sizes):
    header = ["dataset", "tool", "wall s", "MB/s", "files/s", "CPU src s", "CPU dst s", "RSS src MiB",
              "RSS dst MiB", "stall src ms", "stall dst ms", "file MiB sent", "vs rsync-ssh", "vs sha256"]
    rows = []
    for dataset in results:
        files, total = sizes[dataset]
        walls = {tool: median(runs, "wall") for tool, runs in results[dataset].items()}
        for tool, runs in results[dataset].items():
            wall = walls[tool]
            row = [dataset, TOOL_LABELS[tool], fmt(wall), fmt(total / wall / 1e6, 0),
                   fmt(files / wall, 0 if files / wall >= 100 else 2),
                   fmt(median(runs, "cpu_src")), fmt(median(runs, "cpu_dst")), fmt(median(runs, "rss_src"), 0),
                   fmt(median(runs, "rss_dst"), 0), fmt(median(runs, "stall_src"), 0),
                   fmt(median(runs, "stall_dst"), 0),
                   fmt(median(runs, "sent") / 2**20 if median(runs, "sent") is not None else None, 1)]
            if tool in RSYNC_OF:
                rsync = walls.get(RSYNC_OF[tool])
                row += [fmt(rsync / wall) + "x" if rsync else "-",
                        fmt(walls["sha256"] / wall) + "x" if walls.get("sha256") else "-"]
            else:
                row += ["", ""]
            rows.append(row)
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    lines = []
    for r in [header, ["-" * w for w in widths]] + rows:
        cells = [str(c).ljust(w) if i < 2 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def machine_summary():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    return f"{os.cpu_count()} cores, {model}; load average {load} at the end"


def add_link_arguments(parser):
    parser.add_argument("--rtt-ms", type=float, metavar="MS",
                        help="run our transfer and rsync over ssh through a relay on 127.0.0.1 that adds this "
                             "round-trip time to every connection (0: the relay's own cost)")


def label_links(rtt_ms):
    for tool in ("zuvo", "rsync-ssh"):
        TOOL_LABELS[tool] += f", {rtt_ms:g} ms RTT"


def link_note(bench, results):
    relayed, direct = bench.link_check
    lines = [f"Our transfer and rsync's ssh went through a relay adding {bench.args.rtt_ms:g} ms of round trip; "
             f"a 64-byte round trip took {relayed * 1000:.3f} ms through it and {direct * 1000:.3f} ms direct."]
    for dataset, tools in results.items():
        for tool, runs in tools.items():
            if median(runs, "cpu_relay") is not None:
                lines.append(f"  {dataset}, {TOOL_LABELS[tool]}: relay CPU {fmt(median(runs, 'cpu_relay'))} s, "
                             f"writes {fmt(median(runs, 'relay_late_us'), 0)} µs after their time on average")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--data-dir", default="build/bench-data")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--datasets", default=",".join(DATASETS),
                        help="comma-separated, of " + ", ".join(DATASETS + list(SUBSETS)))
    parser.add_argument("--tools", default=",".join(TOOLS))
    parser.add_argument("--json", help="also write the runs to this file")
    parser.add_argument("--again", default="home",
                        help="comma-separated datasets on which our transfer and rsync run a second time over "
                             "their unchanged result (ours with \"Skip existing files\"); empty for none")
    parser.add_argument("--resume-kills", type=int, default=10,
                        help="times the destination is killed at full speed while it receives the dataset named by "
                             "--resume-dataset, before a last run completes the transfer; 0 leaves it out")
    parser.add_argument("--resume-dataset", default="home", help="the dataset of the killed transfer")
    parser.add_argument("--manifest-items", type=int, default=1_000_000,
                        help="files in the manifest that is timed; 0 leaves it out")
    parser.add_argument("--pairing-flood-addresses", type=int, default=21,
                        help="addresses that flood the source while a destination pairs; 0 leaves it out")
    parser.add_argument("--pairing-flood-connections", type=int, default=2,
                        help="connections each flooding address holds at once")
    parser.add_argument("--pairing-flood-only", action="store_true",
                        help="only pair beside the flood: no transfers, no manifest")
    add_link_arguments(parser)
    args = parser.parse_args()
    datasets = [d for d in args.datasets.split(",") if d]
    tools = [t for t in args.tools.split(",") if t]
    for name in datasets + tools:
        if name not in DATASETS + list(SUBSETS) + TOOLS:
            parser.error(f"unknown dataset or tool: {name}")
    if args.rtt_ms is not None and args.rtt_ms < 0:
        parser.error("--rtt-ms cannot be negative")
    if args.pairing_flood_only:
        if args.pairing_flood_addresses <= 0:
            parser.error("--pairing-flood-only needs flooding addresses")
        datasets, args.manifest_items, args.resume_kills = [], 0, 0
    if args.resume_kills > 0 and args.resume_dataset not in DATASETS + list(SUBSETS):
        parser.error(f"unknown dataset: {args.resume_dataset}")

    bench = Bench(args)
    results = {}
    sizes = {}
    manifest = None
    resume = []
    flood = None
    try:
        if bench.relay is not None:
            bench.check_link()
            label_links(args.rtt_ms)
        for dataset in datasets:
            sizes[dataset] = (lambda f: (len(f[0]), f[1]))(tree_files(bench.dataset(dataset)))
        for dataset in datasets:
            results[dataset] = {}
            read_tree(bench.dataset(dataset))
            for tool in tools:
                results[dataset][tool], second = bench.measure(dataset, tool)
                if second is not None:
                    results[dataset][AGAIN[tool]] = second
        if args.resume_kills > 0:
            read_tree(bench.dataset(args.resume_dataset))
            for index in range(args.runs):
                resume.append(bench.measure_resume(args.resume_dataset, args.resume_kills, index))
        if args.manifest_items > 0:
            manifest = measure_manifest(bench.build, bench.private, args.manifest_items, args.runs)
        if args.pairing_flood_addresses > 0:
            flood = measure_pairing_flood(bench.build, bench.private, args.pairing_flood_addresses,
                                          args.pairing_flood_connections, args.runs)
    except (BenchError, subprocess.CalledProcessError) as error:
        log(f"BENCHMARK FAILED: {error}")
        return 1
    finally:
        bench.close()

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"sizes": sizes, "results": results, "resume": resume, "manifest": manifest,
                       "pairing_flood": flood}, f, indent=1)
    print()
    print(f"Machine: {machine_summary()}")
    if datasets:
        print(f"Median of {args.runs} runs; CPU is user+system seconds of each side (with its child processes); "
              "RSS is the largest process of each side;")
        print("stall is the worst lateness of a 10 ms timer on each side's main event loop; "
              "'vs' columns are the other tool's wall time over ours (above 1x: we are faster).")
    for dataset in datasets:
        files, total = sizes[dataset]
        print(f"  {dataset}: {files} files, {total / 2**20:.0f} MiB")
    if bench.relay is not None:
        print(link_note(bench, results))
    print()
    if results and any(results.values()):
        print(table(results, sizes))
    if resume:
        print()
        print(f"Our transfer of the {args.resume_dataset} dataset ({resume[0]['total'] / 2**20:.0f} MiB) at full speed, "
              f"its destination killed {args.resume_kills} times, each once it received "
              f"1/{args.resume_kills + 1} of the bytes in that run, then run to the end:")
        print(f"  file bytes received over all runs: {fmt(median(resume, 'ratio'))}x the dataset "
              f"(median of {len(resume)}; each: {', '.join(fmt(r['ratio']) + 'x' for r in resume)})")
    if manifest:
        print()
        print(f"A manifest of many files, median of {args.runs} runs (each side a process of its own):")
        print(manifest_table(manifest))
    if flood:
        print()
        print(f"Pairing while {args.pairing_flood_addresses} addresses flood the source, median of {args.runs} runs; "
              f"CPU over {FLOOD_WINDOW:g} s of the flood before the destination connects; the destination's user")
        print("reads the code once and takes 4 s to type it, not counted; submissions and code changes are the "
              "most of any run:")
        print(pairing_flood_table(flood, args.pairing_flood_addresses, args.pairing_flood_connections))
        unpaired = [(kind, run["error"]) for kind, runs in flood.items() for run in runs if not run["paired"]]
        if unpaired:
            for kind, error in unpaired:
                log(f"BENCHMARK FAILED: the destination did not pair beside the {FLOOD_KINDS[kind]} flood: {error}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
