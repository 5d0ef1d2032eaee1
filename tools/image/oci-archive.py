#!/usr/bin/env python3
"""Writes a root file system as a one-layer OCI image archive, byte for byte the same for the
same files, settings and time.

The archive holds the OCI image layout (oci-layout, index.json, blobs/sha256/...) and, beside
it, the manifest.json of Docker's archive format naming the same blobs, so that `podman load`
and `docker load` (also before Docker 25) both take it. The image config is OCI's with Docker's
Healthcheck field added, which Docker honours and OCI tools ignore.

Reproducible: entries sorted by name; times clamped to --epoch; owner root (uid and gid 0, no
names) unless --owner says otherwise; no times, names or numbers of this run anywhere.

Usage: oci-archive.py --root DIR --config FILE --epoch SECONDS --tag NAME:TAG --output FILE
  --config: the image config as JSON without rootfs, history and created, which come from here.
  --owner PATH=UID:GID (repeatable): the owner of one path in the layer.
Prints the manifest's digest (sha256:...), the image's identity in a registry.
"""

import argparse
import datetime
import hashlib
import io
import json
import os
import stat
import sys
import tarfile


def layer_entries(root, epoch, owners):
    """The TarInfo (and file path) of every path under root, parents before children, sorted."""
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in dirs + sorted(files):
            paths.append(os.path.join(folder, name))
    paths.sort(key=lambda p: os.path.relpath(p, root).split(os.sep))
    seen = {}  # (device, inode) of regular files with several links: the first name
    for path in paths:
        name = os.path.relpath(path, root)
        st = os.lstat(path)
        info = tarfile.TarInfo(name)
        info.mode = stat.S_IMODE(st.st_mode)
        info.mtime = min(int(st.st_mtime), epoch)
        info.uid, info.gid = owners.get(name, (0, 0))
        info.uname = info.gname = ""
        if stat.S_ISDIR(st.st_mode):
            info.type = tarfile.DIRTYPE
        elif stat.S_ISLNK(st.st_mode):
            info.type = tarfile.SYMTYPE
            info.linkname = os.readlink(path)
        elif stat.S_ISREG(st.st_mode):
            key = (st.st_dev, st.st_ino)
            if st.st_nlink > 1 and key in seen:
                info.type = tarfile.LNKTYPE
                info.linkname = seen[key]
            else:
                seen[key] = name
                info.size = st.st_size
                yield info, path
                continue
        else:
            raise SystemExit(f"oci-archive.py: {name}: not a file, folder or link; leave it out")
        yield info, None


def write_layer(root, epoch, owners, out):
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for info, path in layer_entries(root, epoch, owners):
            if path is None:
                tar.addfile(info)
            else:
                with open(path, "rb") as f:
                    tar.addfile(info, f)


class Blobs:
    """The blobs of the layout, by digest, kept in memory (the layer is some tens of MB)."""

    def __init__(self):
        self.blobs = {}

    def add(self, data):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.blobs[digest] = data
        return {"digest": digest, "size": len(data)}


def full_reference(name):
    """The name as a registry reference: docker.io/library/NAME for a bare NAME."""
    first = name.split("/")[0]
    if "/" in name and ("." in first or ":" in first or first == "localhost"):
        return name
    return "docker.io/" + (name if "/" in name else "library/" + name)


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--tag", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--owner", action="append", default=[])
    args = parser.parse_args()

    owners = {}
    for owner in args.owner:
        path, ids = owner.split("=", 1)
        uid, gid = ids.split(":")
        owners[path.strip("/")] = (int(uid), int(gid))
    with open(args.config) as f:
        config = json.load(f)
    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    created = created.strftime("%Y-%m-%dT%H:%M:%SZ")
    name, _, tag = args.tag.rpartition(":")
    if not name or "/" in tag:
        raise SystemExit(f"oci-archive.py: --tag takes NAME:TAG, not {args.tag!r}")

    layer = io.BytesIO()
    write_layer(args.root, args.epoch, owners, layer)
    blobs = Blobs()
    layer_blob = blobs.add(layer.getvalue())
    config.update({
        "created": created,
        "rootfs": {"type": "layers", "diff_ids": [layer_blob["digest"]]},
        "history": [{"created": created, "created_by": "tools/image/build.sh"}],
    })
    config_blob = blobs.add(canonical(config))
    manifest = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.manifest.v1+json",
        "config": {"mediaType": "application/vnd.oci.image.config.v1+json", **config_blob},
        "layers": [{"mediaType": "application/vnd.oci.image.layer.v1.tar", **layer_blob}],
    }
    manifest_blob = blobs.add(canonical(manifest))
    # A full reference for containerd-based loaders, the tag alone as the image layout has it.
    full_name = full_reference(name)
    index = {
        "schemaVersion": 2,
        "mediaType": "application/vnd.oci.image.index.v1+json",
        "manifests": [{
            "mediaType": "application/vnd.oci.image.manifest.v1+json",
            **manifest_blob,
            "annotations": {
                "io.containerd.image.name": f"{full_name}:{tag}",
                "org.opencontainers.image.ref.name": tag,
            },
        }],
    }
    blob_path = lambda digest: "blobs/sha256/" + digest.split(":", 1)[1]
    docker_manifest = [{
        "Config": blob_path(config_blob["digest"]),
        "RepoTags": [args.tag],
        "Layers": [blob_path(layer_blob["digest"])],
    }]

    files = {
        "oci-layout": canonical({"imageLayoutVersion": "1.0.0"}),
        "index.json": canonical(index),
        "manifest.json": canonical(docker_manifest),
    }
    for digest, data in blobs.blobs.items():
        files[blob_path(digest)] = data
    folders = ["blobs", "blobs/sha256"]
    temporary = args.output + ".part"
    with tarfile.open(temporary, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for entry in sorted(folders + list(files)):
            info = tarfile.TarInfo(entry)
            info.mtime = args.epoch
            info.uname = info.gname = ""
            if entry in folders:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.mode = 0o644
                info.size = len(files[entry])
                tar.addfile(info, io.BytesIO(files[entry]))
    os.replace(temporary, args.output)
    print(manifest_blob["digest"])


if __name__ == "__main__":
    sys.exit(main())
