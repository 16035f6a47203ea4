#!/usr/bin/env python3
"""A whole-process pickup of 1 GiB against its anchors, all in one run.

  * pickup        dovrane pickup --no-extract of a one-file parcel from a
                  running dovrane serve on 127.0.0.1: the whole process, from
                  the slip to the checked archive
  * download      the download alone, into nothing: pickup_bench's
                  BM_ChannelToNothing (the same channel, four connections,
                  against a servant of its own, no file, no digest; it moves
                  1 GiB, scaled to the size asked for)
  * sha256sum     sha256sum of the same archive (in the page cache)
  * curl+nginx    curl -o FILE of the same archive from nginx on 127.0.0.1,
                  TLS 1.3 with AES-128-GCM only, a self-signed certificate
                  made for the run
  * wormhole      magic-wormhole through a mailbox and transit relay of its
                  own on 127.0.0.1 (both sides --no-listen, so the bytes go
                  through the relay), where Debian's packages can be had

Each figure is the median of the repetitions with its minimum and maximum;
the processor time is the receiving process's own (user + system, what
wait4 reports), per GiB. The pickup's digest log (NSPR_LOG_MODULES=pickup:4)
says how many bytes were hashed as written and how many were read back.

  scripts/bootstrap && bench/pickup_anchors.py [--mib N] [--repetitions N]

It installs nginx and magic-wormhole with apt-get when they are missing (as
root). Everything lives in a new folder under $TMPDIR (or /tmp), removed at
the end: the archive, one received copy at a time, at most 3 GiB for 1 GiB.
Nothing listens beyond 127.0.0.1.
"""

import argparse
import json
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
DOVRANE = os.path.join(BIN, "dovrane")
PICKUP_BENCH = os.path.join(BIN, "pickup_bench")
PICKUP_PROGRAM = DOVRANE
GIB = float(1 << 30)

started = []  # processes this script started and must stop


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measured(command, env=None, stdout=subprocess.DEVNULL, cwd=None):
    """Runs a command to its end: (wall seconds, its own cpu seconds, result)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=stdout, stderr=subprocess.PIPE,
                            cwd=cwd, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if result.returncode != 0:
        sys.exit("%s failed (%d): %s" % (command[0], result.returncode, result.stderr[-2000:]))
    return wall, cpu, result


def spread(values):
    return "%.3f (%.3f..%.3f)" % (statistics.median(values), min(values), max(values))


def have_package(name):
    out = subprocess.run(["apt-cache", "policy", name], capture_output=True, text=True).stdout
    match = re.search(r"Candidate: (\S+)", out)
    return match is not None and match.group(1) != "(none)"


def install(packages):
    missing = [p for p in packages if subprocess.run(
        ["dpkg", "-s", p], capture_output=True).returncode != 0]
    if not missing:
        return True
    missing = [p for p in missing if have_package(p)]
    if not missing or os.geteuid() != 0:
        return False
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing,
                          env=env, stdout=subprocess.DEVNULL).returncode == 0


def dovrane(profile, *arguments, env=None):
    result = subprocess.run([DOVRANE, "--profile", profile] + list(arguments), env=env,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("dovrane %s failed: %s" % (arguments[0], result.stderr))
    return result.stdout


def make_profile(root, name):
    profile = os.path.join(root, name)
    files = os.path.join(root, name + "-files")
    settings = {"dovrane.servant.address": "127.0.0.1", "dovrane.servant.portmapping": "false"}
    for folder in ("archive", "downloads", "unpacked"):
        os.makedirs(os.path.join(files, folder), exist_ok=True)
        settings["dovrane.parcel.%s.directory" % {"downloads": "download", "unpacked": "extract"}
                 .get(folder, folder)] = os.path.join(files, folder)
    for key, value in settings.items():
        dovrane(profile, "config", key, value)
    return profile, files


def start(command, ready=None, env=None, stdout=None, cwd=None):
    """Starts a process; waits for a line of its output matching `ready`."""
    process = subprocess.Popen(command, env=env, stdout=stdout or subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, cwd=cwd)
    started.append(process)
    if ready:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line and process.poll() is not None:
                sys.exit("%s ended before it was ready" % command[0])
            if re.search(ready, line):
                return process
        sys.exit("%s did not get ready" % command[0])
    return process


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process in started:
        started.remove(process)


def download_alone(root):
    folder = os.path.join(root, "channel")
    os.makedirs(folder)
    env = dict(os.environ, DOVRANE_BENCH_DIR=folder)
    # Its own repetitions (five).
    _, _, result = measured([PICKUP_BENCH, "--benchmark_filter=^BM_ChannelToNothing/",
                             "--benchmark_format=json"], env=env, stdout=subprocess.PIPE)
    shutil.rmtree(folder)
    report = json.loads(result.stdout)
    rows = {b["aggregate_name"]: b for b in report["benchmarks"] if "aggregate_name" in b}
    scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[rows["median"]["time_unit"]]
    # It moves 1 GiB: seconds per GiB.
    return ([rows[k]["real_time"] * scale for k in ("median", "min", "max")],
            rows["median"].get("client_cpu_s_per_GiB"))


def nginx_anchor(root, archive, repetitions):
    if not shutil.which("nginx") and not install(["nginx-light"]):
        return None
    here = os.path.join(root, "nginx")
    os.makedirs(os.path.join(here, "logs"))
    key, cert = os.path.join(here, "key.pem"), os.path.join(here, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1"], check=True,
                   capture_output=True)
    port = free_port()
    conf = os.path.join(here, "nginx.conf")
    with open(conf, "w") as out:
        out.write("""
%s
worker_processes 1;
daemon off;
master_process on;
pid %s/nginx.pid;
error_log %s/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path %s/body;
  proxy_temp_path %s/proxy;
  fastcgi_temp_path %s/fastcgi;
  uwsgi_temp_path %s/uwsgi;
  scgi_temp_path %s/scgi;
  server {
    listen 127.0.0.1:%d ssl;
    ssl_certificate %s;
    ssl_certificate_key %s;
    ssl_protocols TLSv1.3;
    ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;
    root %s;
  }
}
""" % ("user root;" if os.geteuid() == 0 else "", here, here, here, here, here, here, here,
       port, cert, key, os.path.dirname(os.path.dirname(archive))))
    server = start(["nginx", "-p", here, "-c", conf], stdout=subprocess.DEVNULL)
    url = "https://127.0.0.1:%d/%s/%s" % (port, os.path.basename(os.path.dirname(archive)),
                                           os.path.basename(archive))
    deadline = time.monotonic() + 10
    while subprocess.run(["curl", "-ksSfI", url], capture_output=True).returncode != 0:
        if time.monotonic() > deadline or server.poll() is not None:
            stop(server)
            return None
        time.sleep(0.1)
    out = os.path.join(root, "curl.out")
    walls, cpus = [], []
    for _ in range(repetitions):
        wall, cpu, _ = measured(["curl", "-ksSf", "--tlsv1.3", "-o", out, url])
        if os.path.getsize(out) != os.path.getsize(archive):
            sys.exit("curl fetched a file of another size")
        os.remove(out)
        walls.append(wall)
        cpus.append(cpu)
    stop(server)
    return walls, cpus


def wormhole_anchor(root, archive, repetitions):
    if not shutil.which("wormhole") and not install(
            ["magic-wormhole", "magic-wormhole-transit-relay",
             "python3-magic-wormhole-mailbox-server"]):
        return None
    if not shutil.which("twistd3") and not shutil.which("twistd"):
        return None
    twistd = shutil.which("twistd3") or shutil.which("twistd")
    here = os.path.join(root, "wormhole")
    os.makedirs(here)
    mailbox, relay = free_port(), free_port()
    servers = [
        start([twistd, "-n", "--pidfile=", "-l", os.path.join(here, "mailbox.log"),
               "wormhole-mailbox", "--port", "tcp:%d:interface=127.0.0.1" % mailbox,
               "--usage-db=" + os.path.join(here, "usage.sqlite"),
               "--channel-db=" + os.path.join(here, "channels.sqlite")],
              stdout=subprocess.DEVNULL, cwd=here),
        start([twistd, "-n", "--pidfile=", "-l", os.path.join(here, "relay.log"),
               "transitrelay", "--port", "tcp:%d:interface=127.0.0.1" % relay],
              stdout=subprocess.DEVNULL, cwd=here),
    ]
    for port in (mailbox, relay):
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    for server in servers:
                        stop(server)
                    return None
                time.sleep(0.2)
    common = ["wormhole", "--relay-url", "ws://127.0.0.1:%d/v1" % mailbox,
              "--transit-helper", "tcp:127.0.0.1:%d" % relay]
    walls = []
    for i in range(repetitions):
        code = "%d-dovrane-bench" % (i + 7)
        sender = start(common + ["send", "--no-listen", "--code", code, archive],
                       stdout=subprocess.DEVNULL, cwd=here)
        out = os.path.join(here, "received")
        wall, _, _ = measured(common + ["receive", "--no-listen", "--accept-file", "-o", out,
                                        code], cwd=here)
        sender.wait(60)
        started.remove(sender)
        if os.path.getsize(out) != os.path.getsize(archive):
            sys.exit("wormhole delivered a file of another size")
        os.remove(out)
        walls.append(wall)
    for server in servers:
        stop(server)
    return walls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--program", default=DOVRANE,
                        help="the dovrane to pick up with (another build, to compare)")
    parser.add_argument("--pickup-only", action="store_true", help="no anchors")
    args = parser.parse_args()
    global PICKUP_PROGRAM
    PICKUP_PROGRAM = args.program
    size = args.mib << 20
    for program in (DOVRANE, PICKUP_BENCH):
        if not os.access(program, os.X_OK):
            sys.exit("%s is missing: run scripts/bootstrap first" % program)
    root = tempfile.mkdtemp(prefix="dovrane-pickup-anchors-")
    try:
        run(root, size, args.repetitions, args.pickup_only)
    finally:
        for process in list(started):
            stop(process)
        shutil.rmtree(root, ignore_errors=True)


def run(root, size, repetitions, pickup_only):
    gib = size / GIB
    alone = None
    if not pickup_only:
        print("download alone (pickup_bench BM_ChannelToNothing) ...", flush=True)
        alone, alone_cpu = download_alone(root)
        alone = [seconds * gib for seconds in alone]  # for this size

    sender, _ = make_profile(root, "sender")
    source = os.path.join(root, "Big.bin")
    with open(source, "wb") as out:
        left = size
        while left:
            piece = os.urandom(min(left, 16 << 20))
            out.write(piece)
            left -= len(piece)
    sent = json.loads(dovrane(sender, "send", "--json", "--name", "Big", source))
    os.remove(source)
    archive = sent["archive"]
    slip = sent["slip"]
    serve = start([DOVRANE, "--profile", sender, "serve"], ready=r"dovrane serve: serving")

    print("pickup ...", flush=True)
    walls, cpus, checks, shares = [], [], [], []
    for i in range(repetitions):
        recipient, files = make_profile(root, "recipient%d" % i)
        log = os.path.join(root, "pickup%d.log" % i)
        env = dict(os.environ, NSPR_LOG_MODULES="pickup:4", NSPR_LOG_FILE=log)
        wall, cpu, result = measured([PICKUP_PROGRAM, "--profile", recipient, "pickup", "--json",
                                      "--no-extract", slip], env=env, stdout=subprocess.PIPE)
        outcome = json.loads([l for l in result.stdout.splitlines() if l.strip()][-1])
        if not outcome.get("verified"):
            sys.exit("the pickup was not verified: %s" % outcome)
        checks.append(outcome["seconds"]["check"])
        with open(log) as logged:
            found = re.search(r"(\d+) bytes hashed as written, (\d+) read back", logged.read())
        shares.append((int(found.group(1)), int(found.group(2))) if found else None)
        walls.append(wall)
        cpus.append(cpu)
        shutil.rmtree(recipient)
        shutil.rmtree(files)
    stop(serve)
    pickup = statistics.median(walls)
    print()
    print("%d MiB, %d repetitions; wall seconds: median (min..max)" % (size >> 20, repetitions))
    print("  pickup           %s  %.2f GB/s  client cpu %.2f s/GiB  check after the last byte %s s"
          % (spread(walls), size / pickup / 1e9, statistics.median(cpus) / gib, spread(checks)))
    for share in shares:
        if share:
            print("    digest: %d bytes hashed as written, %d read back (%.2f %%)"
                  % (share[0], share[1], 100.0 * share[1] / max(1, share[0] + share[1])))
        else:
            print("    digest: hashed from the whole file at the end")
    if pickup_only:
        return

    print("sha256sum ...", flush=True)
    sums = [measured(["sha256sum", archive])[0] for _ in range(repetitions)]
    print("curl from nginx ...", flush=True)
    nginx = nginx_anchor(root, archive, repetitions)
    print("magic-wormhole through its relay ...", flush=True)
    wormhole = wormhole_anchor(root, archive, repetitions)

    print("  download alone   %.3f (%.3f..%.3f)  client cpu %.2f s/GiB"
          % (alone[0], alone[1], alone[2], alone_cpu or float("nan")))
    print("  sha256sum        %s" % spread(sums))
    bound = max(alone[0], statistics.median(sums))
    print("  pickup / max(download alone, sha256sum) = %.2f   (aim <= 1.1)" % (pickup / bound))
    print("  pickup rate = %.2f GB/s   (aim >= 1.3)" % (size / pickup / 1e9))
    if nginx:
        curl_wall, curl_cpu = nginx
        print("  curl+nginx       %s  client cpu %.2f s/GiB"
              % (spread(curl_wall), statistics.median(curl_cpu) / gib))
        print("  client cpu per GiB / curl's = %.2f   (aim <= 1.2)"
              % (statistics.median(cpus) / statistics.median(curl_cpu)))
        print("  pickup / curl+nginx = %.2f   (aim <= 0.63)" % (pickup / statistics.median(curl_wall)))
    else:
        print("  curl+nginx       not run: nginx cannot be had here")
    if wormhole:
        print("  wormhole (relay) %s" % spread(wormhole))
        print("  wormhole / pickup = %.1f   (aim >= 5)" % (statistics.median(wormhole) / pickup))
    else:
        print("  wormhole         not run: magic-wormhole and its servers cannot be had here")


if __name__ == "__main__":
    main()
