#!/usr/bin/env python3
"""The container image of tools/image/build.sh, built twice: the same bytes and digest, within
its size, loadable by a container engine, saying what tools/image/Containerfile says, and its
entry point serving from the image's own root as the image's user.

Where containers cannot run (here: no cgroup set-up a runtime accepts), the entry point runs as a
runtime would start it: the layer unpacked, in namespaces of its own (network, mounts, process
ids) with /dev and /proc mounted, chrooted, as the image's user, with the image's environment.
Within that network the ports are the image's own, so that the health check runs exactly as
configured.

  image-test.py <source folder> <build folder>
Exit status 77 (skipped, with the reason): the build's tools or Debian's archive cannot be had
here, or there are no rights to make namespaces and chroot.
"""

import fcntl
import hashlib
import io
import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tarfile
import threading
import time

SKIP = 77
MAX_LAYER = 80_000_000  # bytes, uncompressed
FIRST_LINE_S = 1.0
PROBE_S = 2.0


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP)


def build(source, build_dir, output, env):
    started = time.monotonic()
    result = subprocess.run(
        ["bash", os.path.join(source, "tools/image/build.sh"), "--output", output,
         "--build", build_dir], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        text=True)
    seconds = time.monotonic() - started
    if result.returncode == SKIP:
        print(result.stdout)
        skip("tools/image/build.sh cannot build here (see above)")
    if result.returncode != 0:
        print(result.stdout)
        fail(f"tools/image/build.sh ended with {result.returncode}")
    digest = re.search(r"^digest: (sha256:[0-9a-f]{64})$", result.stdout, re.M)
    if not digest:
        fail(f"no digest in what build.sh said:\n{result.stdout}")
    return digest[1], seconds


class Archive:
    """The image in an archive, read as an engine reads it: index, manifest, config, layer."""

    def __init__(self, path):
        with tarfile.open(path) as tar:
            self.files = {m.name: tar.extractfile(m).read() for m in tar if m.isfile()}
        self.index = json.loads(self.files["index.json"])
        manifest_digest = self.index["manifests"][0]["digest"]
        self.digest = manifest_digest
        self.manifest = json.loads(self.blob(manifest_digest))
        self.config = json.loads(self.blob(self.manifest["config"]["digest"]))
        self.layer = self.blob(self.manifest["layers"][0]["digest"])
        docker = json.loads(self.files["manifest.json"])[0]
        if self.files[docker["Config"]] != self.blob(self.manifest["config"]["digest"]):
            fail("manifest.json names another config than index.json")
        if docker["Layers"] != ["blobs/sha256/" + self.manifest["layers"][0]["digest"][7:]]:
            fail("manifest.json names other layers than index.json")

    def blob(self, digest):
        data = self.files["blobs/sha256/" + digest.split(":", 1)[1]]
        if "sha256:" + hashlib.sha256(data).hexdigest() != digest:
            fail(f"blob {digest} does not have its digest")
        return data


def containerfile_settings(path):
    """ENTRYPOINT, USER, EXPOSE and the health check's command, as the Containerfile says."""
    with open(path) as f:
        text = re.sub(r"\\\n\s*", "", f.read())  # continued lines as one
    settings = {}
    for line in text.splitlines():
        word, _, rest = line.partition(" ")
        if word == "ENTRYPOINT":
            settings["Entrypoint"] = json.loads(rest)
        elif word == "USER":
            settings["User"] = rest.strip()
        elif word == "EXPOSE":
            settings["ExposedPorts"] = sorted(rest.split())
        elif word == "HEALTHCHECK":
            settings["Healthcheck"] = ["CMD"] + json.loads(rest.split(" CMD ", 1)[1])
    return settings


def check_containerfile(source, config):
    said = containerfile_settings(os.path.join(source, "tools/image/Containerfile"))
    built = {
        "Entrypoint": config["Entrypoint"],
        "User": config["User"],
        "ExposedPorts": sorted(config["ExposedPorts"]),
        "Healthcheck": config["Healthcheck"]["Test"],
    }
    if said != built:
        fail(f"tools/image/Containerfile says {said}, the image built has {built}")


def check_engine_load(archive_path, digest, config, work):
    """podman loads it into a store of the test's own and sees the image as built."""
    if not shutil.which("podman"):
        print("podman is not installed (tools/install-deps.sh test installs it): "
              "no engine loaded the archive")
        return
    store = os.path.join(work, "podman")
    podman = ["podman", "--root", store + "/root", "--runroot", store + "/run",
              "--storage-driver", "vfs"]
    try:
        loaded = subprocess.run(podman + ["load", "--input", archive_path], capture_output=True,
                                text=True, timeout=300)
        if loaded.returncode != 0:
            fail(f"podman load: {loaded.stderr}")
        name = re.search(r"^Loaded image: (\S+)$", loaded.stdout, re.M)
        if not name:
            fail(f"podman load said: {loaded.stdout}")
        inspected = subprocess.run(podman + ["image", "inspect", name[1]], capture_output=True,
                                   text=True, check=True)
        image = json.loads(inspected.stdout)[0]
        if image["Digest"] != digest:
            fail(f"podman has the digest {image['Digest']}, the archive {digest}")
        for key in ("User", "Entrypoint", "ExposedPorts"):
            if image["Config"].get(key) != config[key]:
                fail(f"podman sees {key} {image['Config'].get(key)}, not {config[key]}")
        print(f"podman loaded it as {name[1]}")
    finally:
        # The store holds files of the image's user; podman itself removes them.
        subprocess.run(podman + ["system", "reset", "--force"], capture_output=True)
        shutil.rmtree(store, ignore_errors=True)


def unpack(layer, root):
    with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
        extra = {"filter": "fully_trusted"} if hasattr(tarfile, "fully_trusted_filter") else {}
        tar.extractall(root, numeric_owner=True, **extra)


def loopback_up():
    """The new network namespace's loopback, up: what a runtime does first."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def as_image_user(root, config, command):
    """The command line that runs `command` in the image's root as its user."""
    uid, gid = config["User"].split(":")
    # Found on the host's path: the command's own environment is the image's.
    chroot = shutil.which("chroot") or "/usr/sbin/chroot"
    return [chroot, f"--userspec={uid}:{gid}", f"--groups={gid}", root] + command


def first_line(address, port):
    """Seconds from connecting to the first whole line, and the line."""
    with socket.create_connection((address, port), timeout=5) as s:
        started = time.monotonic()
        received = b""
        while b"\n" not in received:
            part = s.recv(4096)
            if not part:
                fail(f"the stream ended before its first line: {received!r}")
            received += part
        return time.monotonic() - started, received.split(b"\n", 1)[0]


def run_inside(root, config_path):
    """In namespaces of its own: the entry point as the image's user, a client, the probe."""
    with open(config_path) as f:
        config = json.load(f)["config"]
    loopback_up()
    subprocess.run(["mount", "--rbind", "/dev", os.path.join(root, "dev")], check=True)
    subprocess.run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")], check=True)
    env = dict(entry.split("=", 1) for entry in config.get("Env", []))
    # Configured by its environment, as a CI's service container often is; the health check
    # runs in the same environment and asks only what its command line says.
    env.update(ORVIX_INTERVAL="10", ORVIX_CLOCK="virtual")
    entry = config["Entrypoint"] + (config.get("Cmd") or [])
    started = time.monotonic()
    server = subprocess.Popen(as_image_user(root, config, entry), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in server.stdout], daemon=True).start()
    errors = []
    threading.Thread(target=lambda: errors.extend(server.stderr), daemon=True).start()
    try:
        ready = None
        while ready is None:
            try:
                line = lines.get(timeout=10).decode()
            except queue.Empty:
                fail(f"the entry point did not listen within 10 s: {b''.join(errors)!r}")
            if line.startswith("listening on "):
                ready = line
        print(f"entry point: {ready.strip()} after {time.monotonic() - started:.2f} s")
        stream_port = int(ready.rsplit(":", 1)[1])
        if f"{stream_port}/tcp" not in config["ExposedPorts"]:
            fail(f"it listens on {stream_port}, the image exposes {config['ExposedPorts']}")

        # 127.0.0.2: an address other than 127.0.0.1, as a client beyond the container's own
        # loopback comes in.
        seconds, line = first_line("127.0.0.2", stream_port)
        print(f"first line after {seconds * 1000:.0f} ms: {line.decode()}")
        if seconds > FIRST_LINE_S or not re.fullmatch(rb"\d+\.\d{8}, +Key2(, +-?\d+\.\d\d){4}",
                                                      line):
            fail(f"first line {line!r} after {seconds:.2f} s")

        test = config["Healthcheck"]["Test"]
        if test[0] != "CMD":
            fail(f"the health check needs a shell: {test}")
        probe_started = time.monotonic()
        probe = subprocess.run(as_image_user(root, config, test[1:]), env=env,
                               capture_output=True, timeout=30)
        seconds = time.monotonic() - probe_started
        print(f"health check {test[1:]}: exit status {probe.returncode} after "
              f"{seconds * 1000:.0f} ms")
        if probe.returncode != 0 or probe.stdout or probe.stderr or seconds > PROBE_S:
            fail(f"health check: {probe}")

        # The control channel answers clients beyond the container's loopback
        # (--control-listen 0.0.0.0), with the settings of the environment.
        control_port = int(test[test.index("--probe") + 1])
        with socket.create_connection(("127.0.0.2", control_port), timeout=5) as s:
            s.sendall(b"status\n")
            answer = s.makefile("rb").readline()
        if not answer.startswith(b"port=%d rate=10 " % stream_port) or \
                b" clock=virtual " not in answer:
            fail(f"status from beyond the loopback: {answer!r}")
        print("control channel answers beyond 127.0.0.1, as the environment set it up")

        server.send_signal(signal.SIGTERM)
        status = server.wait(timeout=10)
        if status != 0:
            fail(f"stopped with SIGTERM, the entry point ended with {status}")
    finally:
        if server.poll() is None:
            server.kill()
        said = b"".join(errors).decode(errors="replace").strip()
        if said:
            print(f"entry point's standard error: {said}")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        run_inside(sys.argv[2], sys.argv[3])
        return
    source, build_dir = sys.argv[1], sys.argv[2]
    work = os.path.join(build_dir, "image-test")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # Twice, the second in another time zone and with another umask, which must not show.
    first, first_s = build(source, build_dir, os.path.join(work, "first.tar"), dict(os.environ))
    other = dict(os.environ, TZ="Pacific/Auckland")
    old_umask = os.umask(0o077)
    try:
        second, second_s = build(source, build_dir, os.path.join(work, "second.tar"), other)
    finally:
        os.umask(old_umask)
    print(f"built in {first_s:.0f} s and {second_s:.0f} s; digest {first}")
    with open(os.path.join(work, "first.tar"), "rb") as a, \
            open(os.path.join(work, "second.tar"), "rb") as b:
        if first != second or a.read() != b.read():
            fail(f"two builds differ: {first} and {second}")

    archive = Archive(os.path.join(work, "first.tar"))
    if archive.digest != first:
        fail(f"index.json names {archive.digest}, build.sh said {first}")
    print(f"layer: {len(archive.layer)} bytes uncompressed (at most {MAX_LAYER})")
    if len(archive.layer) > MAX_LAYER:
        fail(f"the image is {len(archive.layer)} bytes, more than {MAX_LAYER}")
    config = archive.config["config"]
    if config["User"].split(":")[0] in ("0", "root", ""):
        fail(f"the image runs as {config['User']!r}")
    check_containerfile(source, config)
    check_engine_load(os.path.join(work, "first.tar"), first, config, work)

    if os.geteuid() != 0:
        skip("running the entry point in the image's root needs root (chroot, mounts)")
    namespaces = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child"]
    tried = subprocess.run(namespaces + ["true"], capture_output=True, text=True)
    if tried.returncode != 0:
        skip(f"no namespaces for the entry point here: {tried.stderr.strip()}")
    root = os.path.join(work, "root")
    unpack(archive.layer, root)
    config_path = os.path.join(work, "config.json")
    with open(config_path, "w") as f:
        json.dump(archive.config, f)
    # Containers could not run on the machine this was written on (its cgroups suit no
    # runtime), so the entry point runs as a runtime would start it.
    inside = subprocess.run(namespaces + [sys.executable, os.path.abspath(__file__), "--inside",
                                          root, config_path], timeout=120)
    if inside.returncode != 0:
        fail(f"the entry point in the image's root: exit status {inside.returncode}")
    shutil.rmtree(work)
    print("image: reproducible, within its size, loaded, and it serves")


if __name__ == "__main__":
    main()
