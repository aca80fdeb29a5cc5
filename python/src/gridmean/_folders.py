"""The temporary folders of the calls, and those that killed calls left.

A call's temporary folder is gridmean-<random> in the temporary directory,
private to the user. Its first file, owner, names the calling process
(owner_line); at the start of every call, remove_orphans removes the
folders whose process is gone, which a call killed outright (SIGKILL, the
OOM killer, a job cancelled hard) leaves behind. The R package
(r/R/folders.R) makes and reads the same folders and owner files, under the
same step names, so either removes what the other left.
"""
import contextlib
import os
import re
import shutil
import stat
import subprocess
import tempfile
from typing import Iterator, Optional, Tuple, Union

# The name of a call's folder, and of the file in it that names its owner.
FOLDER_PATTERN = re.compile(r"gridmean-[A-Za-z0-9_]+\Z")
OWNER_FILE = "owner"
OWNER_LINE = re.compile(r"gridmean-owner ([1-9][0-9]*) ([0-9]+) ([^ \n]+) ([^ \n]+)\n\Z")
# Removes a folder, its owner file last; see remove_folder.
REMOVE_SCRIPT = "\n".join([
    'd=$1',
    'm=$(cat -- "$d/owner" 2> /dev/null)',
    'for f in "$d"/* "$d"/.[!.]* "$d"/..?*; do [ "$f" = "$d/owner" ] || rm -rf -- "$f"; done',
    'rm -f -- "$d/owner"',
    'rmdir -- "$d" 2> /dev/null || { [ -n "$m" ] && [ -d "$d" ] && printf "%s\\n" "$m" > "$d/owner"; }',
])


@contextlib.contextmanager
def temporary_folder() -> Iterator[str]:
    """A private temporary folder with its owner file, removed in the background afterwards (remove_folder)."""
    root = tempfile.gettempdir()
    remove_orphans(root)
    tmp = tempfile.mkdtemp(prefix="gridmean-", dir=root)
    try:
        owner = owner_line()
        # Without an owner file (no /proc) the folder is never taken for an orphan.
        if owner is not None:
            with contextlib.suppress(OSError), open(os.path.join(tmp, OWNER_FILE), "x", encoding="ascii") as f:
                f.write(owner + "\n")
        yield tmp
    finally:
        remove_folder(tmp)


def process_stat(pid: Union[int, str]) -> Optional[Tuple[Optional[str], Optional[str]]]:
    """(state, start time) of process pid from /proc, the start in clock ticks since boot; None when it is gone.

    Either is None where /proc has the process but does not tell it.
    """
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            line = f.read().decode("ascii", "replace")
    except (FileNotFoundError, ProcessLookupError):
        return None
    except OSError:
        return (None, None)
    fields = line[line.rfind(") ") + 2:].split(" ")
    return (fields[0], fields[19]) if len(fields) > 19 else (None, None)


def owner_line() -> Optional[str]:
    """This process as the owner of a folder: "gridmean-owner PID START BOOT PIDNS".

    START is its start time in clock ticks since boot (a pid used again by
    a later process has another), BOOT the kernel's boot id and PIDNS its
    pid namespace (a pid means something only on the same machine, boot
    and namespace). None where /proc does not tell all four.
    """
    own: Tuple[Optional[str], Optional[str]] = process_stat(os.getpid()) or (None, None)
    try:
        with open("/proc/sys/kernel/random/boot_id", encoding="ascii") as f:
            boot = f.readline().strip()
        pidns = os.readlink("/proc/self/ns/pid")
    except (OSError, ValueError):
        return None
    line = f"gridmean-owner {os.getpid()} {own[1]} {boot} {pidns}"
    return line if OWNER_LINE.match(line + "\n") else None


def owner_gone(text: str, me: str) -> bool:
    """Whether the owner file's text (all of it) names a process of this machine, boot and pid namespace that is gone.

    Gone: no such pid, a pid now of another process (another start time),
    or one that has ended (a zombie). A text that is not a whole owner
    line, or a process this one cannot judge, is not gone.
    """
    found = OWNER_LINE.match(text)
    if not found or list(found.group(3, 4)) != me.split(" ")[3:5]:
        return False
    now = process_stat(found.group(1))
    if now is None:
        return True
    if now[1] is None:
        return False
    return now[0] in ("Z", "X") or now[1] != found.group(2)


def is_orphan(root: str, name: str, me: str, uid: int) -> bool:
    """Whether root/name is a call's folder that its process left.

    A directory itself (not a link to one) of this user, with an owner file
    (a file itself, of this user) that names a process that is gone.
    """
    try:
        folder = os.open(os.path.join(root, name), os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        if os.fstat(folder).st_uid != uid:
            return False
        marker = os.open(OWNER_FILE, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder)
        try:
            st = os.fstat(marker)
            if not stat.S_ISREG(st.st_mode) or st.st_uid != uid or st.st_size > 4096:
                return False
            text = os.read(marker, 4097).decode("ascii")
        finally:
            os.close(marker)
    except (OSError, UnicodeDecodeError):
        return False
    finally:
        os.close(folder)
    return owner_gone(text, me)


def remove_orphans(root: str) -> None:
    """Removes the folders in root that calls killed before their end left behind; what cannot be removed is left."""
    me = owner_line()
    if me is None:
        return
    try:
        names = [n for n in os.listdir(root) if FOLDER_PATTERN.match(n)]
    except OSError:
        return
    for name in names:
        if is_orphan(root, name, me, os.geteuid()):
            remove_folder(os.path.join(root, name))


def remove_folder(path: str) -> None:
    """Removes a call's folder in the background.

    Deleting the outputs just written (tens of MB at 10^6 records, GB at
    10^7) takes the file system a while that no caller needs to wait for.
    Its owner file goes last, and comes back where the folder could not be
    removed whole, so that a removal cut short (or a file written into the
    folder meanwhile) leaves a folder that the next call still knows for an
    orphan. Where no shell starts, the folder is removed here the same way.
    """
    try:
        subprocess.run(["sh", "-c", "{\n" + REMOVE_SCRIPT + "\n} &", "sh", path], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        remove_now(path)


def remove_now(path: str) -> None:
    marker = os.path.join(path, OWNER_FILE)
    try:
        with open(marker, "rb") as f:
            owner = f.read(4097)
    except OSError:
        owner = b""
    with contextlib.suppress(OSError):
        for name in os.listdir(path):
            entry = os.path.join(path, name)
            if name == OWNER_FILE:
                continue
            if os.path.isdir(entry) and not os.path.islink(entry):
                shutil.rmtree(entry, ignore_errors=True)
            else:
                with contextlib.suppress(OSError):
                    os.unlink(entry)
    with contextlib.suppress(OSError):
        os.unlink(marker)
    shutil.rmtree(path, ignore_errors=True)
    if owner and os.path.isdir(path) and not os.path.islink(path):
        with contextlib.suppress(OSError), open(marker, "wb") as f:
            f.write(owner)
