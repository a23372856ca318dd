"""A Dask cluster across hosts on one machine: a scheduler, workers and a
client, each in a network namespace of its own, joined by one bridge in a
namespace of its own (the host's own namespace sees none of it).

Every namespace has only its loopback and one veth end, eth0, on the
private range 10.117.0.0/24; no namespace has a route beyond it, so all
traffic stays between them. Processes are started with ``ip netns exec``
in a session of their own and are ended by their ids; ``Net.close`` (and
the ``with`` block) kills every process still in the namespaces and deletes
the namespaces, also after a failure. A run killed before its teardown
leaves namespaces named after its process id, which the next harness
removes once that process is gone.

It needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN for ``ip netns``);
``unavailable()`` says why the harness cannot run here, or None.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

import tavlin

PREFIX = "tavlin-net-"
SUBNET = "10.117.0"
SCHEDULER_PORT = 8786
WORKER_PORT = 9100
# The package the workers and the client import: the build's staged copy.
PACKAGE_PATH = str(pathlib.Path(tavlin.__file__).resolve().parents[1])
TESTS_PATH = str(pathlib.Path(__file__).resolve().parent)


def _ip(*arguments, check=True):
    return subprocess.run(["ip", *arguments], check=check, capture_output=True, text=True, timeout=30)


def unavailable():
    """Why network namespaces cannot be made here, or None."""
    if sys.platform != "linux":
        return "network namespaces are Linux's"
    if shutil.which("ip") is None:
        return "the ip command is missing (Debian package iproute2)"
    if os.geteuid() != 0:
        return "making network namespaces needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN)"
    probe = f"{PREFIX}{os.getpid()}-probe"
    made = _ip("netns", "add", probe, check=False)
    if made.returncode != 0:
        return f"ip netns add failed: {made.stderr.strip() or made.returncode}"
    _ip("netns", "del", probe, check=False)
    return None


def link_cutter():
    """How Net.cut cuts a link: 'nft' (nftables rules in the host's
    namespace) where nft is installed, else 'link' (its veth set down)."""
    return "nft" if shutil.which("nft") else "link"


def _remove_stale():
    """Namespaces of harnesses whose process is gone (a run killed before
    its teardown): their processes are killed and the namespaces deleted."""
    listed = _ip("netns", "list", check=False).stdout.split()
    for name in listed:
        if not name.startswith(PREFIX):
            continue
        owner = name[len(PREFIX):].split("-")[0]
        if owner.isdigit() and not os.path.exists(f"/proc/{owner}"):
            _kill_namespace_processes(name)
            _ip("netns", "del", name, check=False)


def _kill_namespace_processes(namespace):
    found = _ip("netns", "pids", namespace, check=False).stdout.split()
    for pid in found:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


class Net:
    """Namespaces named by ``hosts`` (a list of names), each with the
    address SUBNET.<1 + its index>, on one bridge."""

    def __init__(self, hosts, scratch):
        self.scratch = pathlib.Path(scratch)
        self.tag = f"{PREFIX}{os.getpid()}-{time.monotonic_ns() % 10**6}"
        self.bridge = f"{self.tag}-br"
        self.hosts = {}
        self.processes = []
        self.made = []
        self.cutter = link_cutter()
        try:
            _remove_stale()
            self._make(hosts)
        except BaseException:
            self.close()
            raise

    def _make(self, hosts):
        _ip("netns", "add", self.bridge)
        self.made.append(self.bridge)
        _ip("-n", self.bridge, "link", "add", "br0", "type", "bridge")
        _ip("-n", self.bridge, "link", "set", "br0", "up")
        for index, host in enumerate(hosts):
            namespace = f"{self.tag}-{host}"
            _ip("netns", "add", namespace)
            self.made.append(namespace)
            port = f"p{index}"
            _ip("-n", self.bridge, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", namespace)
            _ip("-n", self.bridge, "link", "set", port, "master", "br0")
            _ip("-n", self.bridge, "link", "set", port, "up")
            address = f"{SUBNET}.{index + 1}"
            _ip("-n", namespace, "addr", "add", f"{address}/24", "dev", "eth0")
            _ip("-n", namespace, "link", "set", "lo", "up")
            _ip("-n", namespace, "link", "set", "eth0", "up")
            self.hosts[host] = (namespace, address, port)

    def address(self, host):
        return self.hosts[host][1]

    def environment(self, **extra):
        """The processes' environment: the built package first on the path,
        the tests' helpers after it, a scratch TMPDIR."""
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join([PACKAGE_PATH, TESTS_PATH])
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env["TMPDIR"] = str(self.scratch)
        env.update(extra)
        return env

    def start(self, host, command, log_name, env=None):
        """command (a list) started in host's namespace, its output to a log
        file in the scratch folder; returns the Popen."""
        namespace = self.hosts[host][0]
        log = open(self.scratch / log_name, "wb")
        try:
            process = subprocess.Popen(["ip", "netns", "exec", namespace, *command], stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT, env=env or self.environment(),
                                       start_new_session=True)
        finally:
            log.close()
        self.processes.append(process)
        return process

    def run(self, host, command, timeout, env=None):
        """command run in host's namespace to its end (at most timeout
        seconds); returns the CompletedProcess with its text output."""
        namespace = self.hosts[host][0]
        return subprocess.run(["ip", "netns", "exec", namespace, *command], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, env=env or self.environment(), timeout=timeout)

    def log(self, name):
        path = self.scratch / name
        return path.read_text(errors="replace") if path.exists() else ""

    def cut(self, host):
        """Every packet in or out of host's eth0 dropped (nftables), or its
        veth set down where nft is missing."""
        namespace, _, port = self.hosts[host]
        if self.cutter == "nft":
            rules = ("table inet tavlin_cut {\n"
                     "  chain input { type filter hook input priority -300; policy accept; iifname \"eth0\" drop; }\n"
                     "  chain output { type filter hook output priority -300; policy accept; oifname \"eth0\" drop; }\n"
                     "}\n")
            subprocess.run(["ip", "netns", "exec", namespace, "nft", "-f", "-"], input=rules, text=True,
                           check=True, capture_output=True, timeout=30)
        else:
            _ip("-n", self.bridge, "link", "set", port, "down")

    def heal(self, host):
        namespace, _, port = self.hosts[host]
        if self.cutter == "nft":
            subprocess.run(["ip", "netns", "exec", namespace, "nft", "delete", "table", "inet", "tavlin_cut"],
                           check=True, capture_output=True, timeout=30)
        else:
            _ip("-n", self.bridge, "link", "set", port, "up")

    def kill(self, process):
        """SIGKILL to a process this harness started (and its session)."""
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                self.kill(process)
        for namespace in reversed(self.made):
            _kill_namespace_processes(namespace)
            _ip("netns", "del", namespace, check=False)
        self.made = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_for(condition, seconds, what, step=0.05):
    """Polls condition() until it returns a true value (returned), at most
    seconds; fails naming what was awaited."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {seconds} s for {what}")
        time.sleep(step)


class Cluster:
    """A scheduler on host 'scheduler' and workers on 'worker1' ... on a Net,
    its logs and scratch space named by label; with TLS when ``tls`` is a
    dict of file paths (make_certificates), and with the scene tasks
    waiting at ``gate`` (a path) when given (cluster_gate)."""

    def __init__(self, net, label, workers, tls=None, threads=2, scheduler_env=None, gate=None):
        self.net = net
        self.label = label
        self.gate = gate
        self.tls = tls
        self.threads = threads
        self.protocol = "tls" if tls else "tcp"
        self.address = f"{self.protocol}://{net.address('scheduler')}:{SCHEDULER_PORT}"
        self.scheduler_env = scheduler_env or {}
        self.workers = {}
        self.scheduler = None
        if gate is not None:
            self.runs_folder = net.scratch / f"{label}-runs"
            self.runs_folder.mkdir()
        self.start_scheduler()
        for index in range(1, workers + 1):
            self.start_worker(f"worker{index}")

    def _tls_options(self, role):
        if not self.tls:
            return []
        cert, key = self.tls[role]
        return ["--tls-ca-file", self.tls["ca"], "--tls-cert", cert, "--tls-key", key]

    def start_scheduler(self):
        command = [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", self.net.address("scheduler"),
                   "--port", str(SCHEDULER_PORT), "--protocol", self.protocol, "--no-dashboard", "--no-show",
                   *self._tls_options("scheduler")]
        self.scheduler = self.net.start("scheduler", command, f"{self.label}-scheduler.log",
                                        env=self.net.environment(**self.scheduler_env))

    def start_worker(self, host):
        # No nanny: the worker is the one process, and a killed worker stays
        # lost (its tasks must go elsewhere). A worker without its
        # scheduler for 60 s stops.
        command = [sys.executable, "-m", "distributed.cli.dask_worker", self.address, "--no-nanny",
                   "--nthreads", str(self.threads), "--host", self.net.address(host), "--worker-port",
                   str(WORKER_PORT), "--no-dashboard", "--death-timeout", "60", "--memory-limit", "0",
                   "--local-directory", str(self.net.scratch / f"{self.label}-{host}"), "--name", host, *self._tls_options("worker")]
        env = None
        if self.gate is not None:
            command += ["--preload", "cluster_gate"]
            env = self.net.environment(TAVLIN_TEST_GATE=str(self.gate), TAVLIN_TEST_RUNS=str(self.runs_folder))
        self.workers[host] = self.net.start(host, command, f"{self.label}-{host}.log", env=env)

    def worker_at(self, address):
        """The worker host whose address is in address (tcp://IP:PORT)."""
        for host in self.workers:
            if f"//{self.net.address(host)}:" in address:
                return host
        raise KeyError(address)

    def runs(self):
        """{scene file name: [worker hosts it started on]} from the gate's
        records."""
        found = {}
        for record in sorted(os.listdir(self.runs_folder)):
            scene, host = record.rsplit("@", 1)
            found.setdefault(scene, []).append(host)
        return found

    def stop(self):
        """Kills the scheduler and the workers still running."""
        for process in [self.scheduler, *self.workers.values()]:
            if process is not None and process.poll() is None:
                self.net.kill(process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def logs(self):
        names = [f"{self.label}-{host}.log" for host in ["scheduler", *self.workers]]
        return "\n".join(f"--- {name}\n{self.net.log(name)[-3000:]}" for name in names)


def make_certificates(folder):
    """A throwaway CA and, signed by it, certificates of the scheduler, the
    workers and a client; and a client certificate of another CA (one the
    cluster does not trust). Returns {name: path}: 'ca', and for each of
    'scheduler', 'worker', 'client', 'stranger' (cert, key). Dask checks
    the chain, not the host name."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    folder = pathlib.Path(folder)
    now = datetime.datetime.now(datetime.timezone.utc)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    def certificate(subject, key, issuer, issuer_key, ca):
        builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(minutes=5))
                   .not_valid_after(now + datetime.timedelta(days=1))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        return builder.sign(issuer_key, hashes.SHA256())

    def write(stem, cert, key):
        cert_path, key_path = folder / f"{stem}.pem", folder / f"{stem}.key"
        cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
        key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
        key_path.chmod(0o600)
        return str(cert_path), str(key_path)

    paths = {}
    cas = {}
    for ca_name in ("tavlin test CA", "another CA"):
        key = ec.generate_private_key(ec.SECP256R1())
        cas[ca_name] = (certificate(ca_name, key, ca_name, key, True), key)
    ca_cert, ca_key = cas["tavlin test CA"]
    paths["ca"] = write("ca", ca_cert, ca_key)[0]
    for role, ca_name in (("scheduler", "tavlin test CA"), ("worker", "tavlin test CA"),
                          ("client", "tavlin test CA"), ("stranger", "another CA")):
        issuer_cert, issuer_key = cas[ca_name]
        key = ec.generate_private_key(ec.SECP256R1())
        paths[role] = write(role, certificate(f"tavlin test {role}", key, ca_name, issuer_key, False), key)
    return paths
