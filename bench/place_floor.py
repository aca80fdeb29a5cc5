#!/usr/bin/env python3
"""Times the ways of putting B bytes into one output file, the floors that
decide how gridmean-split places its chunks' outputs.

    python3 bench/place_floor.py [--bytes 2.6e9] [--rounds 3] [--data DIR]
        [--writers 1,2,4,8] [--cases pwrite,cfr-disk,sendfile-shm,...]

The sources are P files of B/P bytes each (P the most writers asked
for; writer k takes sources k, k+W, ...), written once (in DIR/floor-src
on the disk and in /dev/shm/place-floor), as W chunks would have left
them. Before every run the disk is synced, the page cache dropped (as root)
and the sources read once, so that they are in memory as a chunk's fresh
output is; the output file is on the disk (DIR), new for each run, and
removed after it. Cases, each with W writer threads (the system calls
release the interpreter's lock):

  pwrite:        W threads pwrite 8 MiB blocks from memory at disjoint
                 offsets of one file (the page cache's own floor);
  pwrite-files:  the same, each thread into a file of its own;
  cfr-disk:      copy_file_range from the sources on the disk;
  sendfile-shm:  sendfile from the sources in /dev/shm (each thread has the
                 output open on its own, at its own offset);
  buffer-shm:    read from /dev/shm with pread into a buffer, pwrite (what
                 a copy across file systems costs without sendfile);
  a suffix +fa:  the output given its size first with fallocate.

Rounds alternate the cases; it prints the median wall time of each, its
spread (lowest-highest) and GB/s.
"""
import argparse
import os
import statistics
import subprocess
import threading
import time

STEP = 64 << 20
BLOCK = 8 << 20


def drop_caches():
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError:
        pass


def warm(paths):
    for p in paths:
        with open(p, "rb") as f:
            while f.read(16 << 20):
                pass


def make_sources(folder, writers, size):
    os.makedirs(folder, exist_ok=True)
    names = [os.path.join(folder, "src-%d-%d" % (writers, k)) for k in range(writers)]
    block = os.urandom(1 << 20)
    for n in names:
        if os.path.exists(n) and os.path.getsize(n) == size:
            continue
        with open(n, "wb") as f:
            left = size
            while left > 0:
                f.write(block[:min(left, len(block))])
                left -= len(block)
    return names


def run_case(case, writers, pieces, size, out, disk_src, shm_src):
    fa = case.endswith("+fa")
    base = case[:-3] if fa else case
    total = size * pieces
    outs = [out + ".%d" % k for k in range(writers)] if base == "pwrite-files" else [out]
    fds = [os.open(o, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) for o in outs]
    buf = os.urandom(BLOCK)
    errors = []

    def copy_one(k, j):
        # Source j of `size` bytes, by writer k.
        dst_off = size * j
        if base == "pwrite-files":
            fd, dst_off = fds[k], size * (j // writers)
        else:
            fd = fds[0]
        if base in ("pwrite", "pwrite-files"):
            done = 0
            while done < size:
                done += os.pwrite(fd, buf[:min(BLOCK, size - done)], dst_off + done)
        elif base == "cfr-disk":
            src = os.open(disk_src[j], os.O_RDONLY)
            done = 0
            while done < size:
                n = os.copy_file_range(src, fd, min(STEP, size - done), done, dst_off + done)
                if n == 0:
                    raise OSError("short copy")
                done += n
            os.close(src)
        elif base == "sendfile-shm":
            src = os.open(shm_src[j], os.O_RDONLY)
            own = os.open(out, os.O_WRONLY)
            os.lseek(own, dst_off, os.SEEK_SET)
            done = 0
            while done < size:
                n = os.sendfile(own, src, done, min(STEP, size - done))
                if n == 0:
                    raise OSError("short copy")
                done += n
            os.close(own)
            os.close(src)
        elif base == "buffer-shm":
            src = os.open(shm_src[j], os.O_RDONLY)
            done = 0
            while done < size:
                chunk = os.pread(src, min(BLOCK, size - done), done)
                os.pwrite(fd, chunk, dst_off + done)
                done += len(chunk)
            os.close(src)

    def work(k):
        try:
            for j in range(k, pieces, writers):
                copy_one(k, j)
        except OSError as e:
            errors.append(e)

    t0 = time.perf_counter()
    if fa:
        os.posix_fallocate(fds[0], 0, total)
    threads = [threading.Thread(target=work, args=(k,)) for k in range(writers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for fd in fds:
        os.close(fd)
    wall = time.perf_counter() - t0
    for o in outs:
        os.unlink(o)
    if errors:
        raise SystemExit("%s with %d writers: %s" % (case, writers, errors[0]))
    return wall


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bytes", type=float, default=2.6e9)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--data", default="/work/benchdata")
    ap.add_argument("--writers", default="1,2,4,8")
    ap.add_argument("--cases", default="pwrite,pwrite+fa,pwrite-files,cfr-disk,cfr-disk+fa,sendfile-shm,"
                                       "sendfile-shm+fa,buffer-shm")
    args = ap.parse_args()
    writers = [int(w) for w in args.writers.split(",")]
    cases = args.cases.split(",")
    out = os.path.join(args.data, "floor-out")
    results = {}
    pieces = max(writers)
    size = int(args.bytes) // pieces
    disk_src = make_sources(os.path.join(args.data, "floor-src"), pieces, size)
    shm_src = make_sources("/dev/shm/place-floor", pieces, size) if any("shm" in c for c in cases) else []
    print("machine: %d processors; load average %.1f at the start" % (os.cpu_count(), os.getloadavg()[0]))
    for _ in range(args.rounds):
        for case in cases:
            for w in writers:
                drop_caches()
                warm(disk_src if "disk" in case else shm_src if "shm" in case else [])
                results.setdefault((case, w), []).append(run_case(case, w, pieces, size, out, disk_src, shm_src))
    print("%-16s %8s %8s %14s %8s" % ("case", "writers", "wall s", "spread s", "GB/s"))
    for case in cases:
        for w in writers:
            r = results[(case, w)]
            m = statistics.median(r)
            print("%-16s %8d %8.2f %6.2f-%-7.2f %8.2f" % (case, w, m, min(r), max(r), args.bytes / 1e9 / m))
    print("load average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
