#!/usr/bin/env bash
# The series files written in place by the chunks of a merged run here:
# what is left when a chunk fails while it writes, when it ends without
# saying its lines are whole, when the run is interrupted, and a chunk that
# keeps more records than fit in its memory. Each against a single run of
# gridmean on the same table: the merged files must be the single run's, or
# a prefix of them that ends where the failed chunk stopped writing, never
# a byte of a later chunk and never an unwritten (zero) byte.
#
#   split_in_place_test.sh GRIDMEAN GRIDMEAN_SAMPLE GRIDMEAN_SPLIT
set -uo pipefail

gridmean=$1
sample=$2
split=$3

# shellcheck source=tests/split/script_setup.sh
. "$(dirname "$0")/script_setup.sh" split-in-place

"$sample" --out "$tmp/data" --columns 2 --cells 1 --records 3000 --seed 8 > /dev/null ||
  { echo "gridmean-sample failed"; exit 1; }
data=$tmp/data
records=$data/records.csv

single=$tmp/single
mkdir -p "$single"
ln -s "$data"/PM_Jorv_* "$single/"
(cd "$single" && "$gridmean" < "$records" > ../single.out 2> ../single.err) || { echo "the single run failed"; exit 1; }
header=$(head -n 1 "$single/pm25.csv" | wc -c)
# The series files' names in column order, as gridmean says them.
names=$(head -n 1 "$data/PM_Jorv_LA1KM.200212.csv" | cut -d, -f3- | tr , '\n' | sed 's/ *$/.csv/')
[ "$(echo "$names" | wc -l)" = 2 ] || { echo "not two value columns: $names"; exit 1; }
name_lines=$(echo "$names" | sed 's/$/\\n/' | tr -d '\n')

# Every chunk count gives the single run's outputs byte for byte (the
# chunks side by side, or fewer at a time than there are chunks).
for row in "1 1" "2 2" "4 4" "8 8" "8 3" "13 13"; do
  read -r n j <<< "$row"
  c=$tmp/case-n$n-j$j
  mkdir -p "$c"
  (cd "$c" && "$split" -d "$data" -o out -n "$n" -j "$j" "$records" > split.out 2> split.err) ||
    fail "-n $n -j $j: exit status $?: $(cat "$c/split.err")"
  cmp -s "$tmp/single.out" "$c/split.out" || fail "-n $n -j $j: the summary differs"
  for f in $names; do cmp -s "$single/$f" "$c/out/$f" || fail "-n $n -j $j: $f differs"; done
  [ -z "$(ls -A "$TMPDIR")" ] || fail "-n $n -j $j: left in TMPDIR: $(ls -A "$TMPDIR")"
done

# A gridmean whose chunk 2 is a fake that speaks the chunks' exchange over
# descriptor 3 itself: it says its lines take 1000 bytes, writes WRITE bytes
# of 'x' at the place it is given into both files, notes that place, and
# then ends as END says (kill: SIGKILL; quiet: exit 0 without "written").
fake="$tmp/fake gridmean"
cat > "$fake" <<GRIDMEAN
#!/usr/bin/env bash
case \$PWD in */chunk-0002) ;; *) exec "$gridmean" ;; esac
cat > /dev/null
printf 'rows $header 1000 2 normal\n$name_lines' >&3
read -r word at _ <&3
echo "\$at" > "\$FAKE_AT"
folder=\${GRIDMEAN_PLACE_SERIES#* }
folder=\${folder% *}
for f in no2.csv pm25.csv; do
  head -c "\$FAKE_WRITE" /dev/zero | tr '\0' x | dd of="\$folder/\$f" bs=1M seek="\$at" oflag=seek_bytes conv=notrunc status=none
done
printf 'open\n' >&3
case \$FAKE_END in
  kill) kill -9 \$\$ ;;
  quiet) exit 0 ;;
esac
GRIDMEAN
chmod +x "$fake"

# The files of OUT hold the single run's first AT bytes and then MORE 'x'.
check_prefix() {  # LABEL OUT AT MORE
  local label=$1 out=$2 at=$3 more=$4 f
  for f in no2.csv pm25.csv; do
    [ "$(stat -c %s "$out/$f")" = $((at + more)) ] ||
      { fail "$label: $f holds $(stat -c %s "$out/$f") bytes, not $at + $more"; continue; }
    cmp -s -n "$at" "$single/$f" "$out/$f" || fail "$label: $f is not the single run's up to the failed chunk"
    [ "$(tail -c +$((at + 1)) "$out/$f" | tr -d x | wc -c)" = 0 ] || fail "$label: $f holds more than the failed chunk wrote"
  done
}

for row in "kill 400" "kill 0" "quiet 400"; do
  read -r end write <<< "$row"
  c=$tmp/case-$end-$write
  mkdir -p "$c"
  (cd "$c" && FAKE_AT=$c/at FAKE_WRITE=$write FAKE_END=$end \
     "$split" -d "$data" -o out -g "$fake" -n 4 -j 4 "$records" > split.out 2> split.err
   echo $? > split.status)
  label="chunk 2 $end after $write bytes"
  [ "$(cat "$c/split.status")" = 2 ] || fail "$label: exit status $(cat "$c/split.status"), not 2"
  case $end in
    kill) grep -q "gridmean of chunk 2 was ended by Killed" "$c/split.err" || fail "$label: $(cat "$c/split.err")" ;;
    quiet) grep -q "ended without writing its series lines in place" "$c/split.err" || fail "$label: $(cat "$c/split.err")" ;;
  esac
  # A chunk that did not say its lines are whole keeps what it wrote, up to
  # its first unwritten byte, as a killed single run keeps what it wrote.
  if [ -s "$c/at" ]; then
    check_prefix "$label" "$c/out" "$(cat "$c/at")" "$write"
  else
    fail "$label: chunk 2 was given no place"
  fi
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$label: left in TMPDIR: $(ls -A "$TMPDIR")"
  rm -rf "${TMPDIR:?}"/*
done

# A -g program that relays the exchange on descriptor 3 and tells the split
# 1000 bytes fewer than chunks 2 to 4 write: the split finds the ranges
# that do not end at a line end, names the first, and the files end before
# it (never a byte of an overlapped range).
relay="$tmp/relaying gridmean"
cat > "$relay" <<GRIDMEAN
#!/usr/bin/env python3
import os, re, selectors, socket, subprocess, sys
mine, theirs = socket.socketpair()
os.dup2(theirs.fileno(), 9)
place = "9" + os.environ["GRIDMEAN_PLACE_SERIES"][1:]
child = subprocess.Popen(["$gridmean"], pass_fds=(9,), env=dict(os.environ, GRIDMEAN_PLACE_SERIES=place))
os.close(9)
theirs.close()
lie = not os.getcwd().endswith("chunk-0001")
split = socket.socket(fileno=3)
sel = selectors.DefaultSelector()
sel.register(mine, selectors.EVENT_READ, split)
sel.register(split, selectors.EVENT_READ, mine)
done = False
while not done:
    for key, _ in sel.select():
        data = key.fileobj.recv(65536)
        if not data:
            # gridmean has closed its end: nothing more to relay.
            done = key.fileobj is mine
            sel.unregister(key.fileobj)
            continue
        if lie and key.fileobj is mine:
            data = re.sub(rb"^(rows \\d+ |written )(\\d+)", lambda m: m.group(1) + str(int(m.group(2)) - 1000).encode(), data, flags=re.M)
        key.data.sendall(data)
sys.exit(child.wait())
GRIDMEAN
chmod +x "$relay"
c=$tmp/case-under-reported
mkdir -p "$c"
(cd "$c" && "$split" -d "$data" -o out -g "$relay" -n 4 -j 4 "$records" > split.out 2> split.err
 echo $? > split.status)
[ "$(cat "$c/split.status")" = 2 ] || fail "under-reported sizes: exit status $(cat "$c/split.status"), not 2"
grep -q "chunk 2's series lines in .* do not end at a line end" "$c/split.err" ||
  fail "under-reported sizes: $(cat "$c/split.err")"
for f in no2.csv pm25.csv; do
  size=$(stat -c %s "$c/out/$f")
  cmp -s -n "$size" "$single/$f" "$c/out/$f" || fail "under-reported sizes: $f is not a prefix of the single run's"
  [ "$size" -lt "$(stat -c %s "$single/$f")" ] || fail "under-reported sizes: $f is whole"
done
rm -rf "${TMPDIR:?}"/*

# Interrupted while chunk 3 has not said its lines yet: the files end after
# chunk 2's lines, whole, and the split ends by the interrupt.
slow="$tmp/slow gridmean"
cat > "$slow" <<GRIDMEAN
#!/usr/bin/env bash
case \$PWD in */chunk-0003) exec sleep 60 ;; *) exec "$gridmean" ;; esac
GRIDMEAN
chmod +x "$slow"
c=$tmp/case-interrupt
mkdir -p "$c"
(cd "$c" && exec "$split" -d "$data" -o out -g "$slow" -n 3 -j 3 "$records" > split.out 2> split.err) &
pid=$!
for ((i = 0; i < 100; i++)); do
  [ "$(stat -c %s "$c/out/pm25.csv" 2> /dev/null || echo 0)" -gt "$header" ] && break
  sleep 0.1
done
sleep 0.5
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || fail "interrupted: exit status $status, not 130"
for f in no2.csv pm25.csv; do
  size=$(stat -c %s "$c/out/$f")
  [ "$size" -gt "$header" ] || fail "interrupted: $f holds $size bytes, no chunk's lines"
  cmp -s -n "$size" "$single/$f" "$c/out/$f" || fail "interrupted: $f is not a prefix of the single run's"
  [ "$(tr -d '\0' < "$c/out/$f" | wc -c)" = "$size" ] || fail "interrupted: $f holds unwritten bytes"
  [ "$size" -lt "$(stat -c %s "$single/$f")" ] || fail "interrupted: $f is whole, though chunk 3 never ran"
done

# A series file replaced (another file renamed to its name) while the
# chunks write it: the run fails, and the new file is left as it is.
swap="$tmp/swapping gridmean"
cat > "$swap" <<GRIDMEAN
#!/usr/bin/env bash
case \$PWD in */chunk-0003) echo replaced > "\$SWAP_OUT/new" && mv "\$SWAP_OUT/new" "\$SWAP_OUT/pm25.csv" ;; esac
exec "$gridmean"
GRIDMEAN
chmod +x "$swap"
c=$tmp/case-replaced
mkdir -p "$c"
(cd "$c" && SWAP_OUT=$c/out "$split" -d "$data" -o out -g "$swap" -n 3 -j 1 "$records" > split.out 2> split.err
 echo $? > split.status)
[ "$(cat "$c/split.status")" = 2 ] || fail "a replaced series file: exit status $(cat "$c/split.status"), not 2"
grep -q "series file out/pm25.csv was replaced while the chunks wrote it" "$c/split.err" ||
  fail "a replaced series file: $(cat "$c/split.err")"
[ "$(cat "$c/out/pm25.csv")" = replaced ] || fail "a replaced series file: the new file was written into"

# More located records in one chunk than it keeps in memory (1 Mi): the rest
# go through its spill file, and the output is still the single run's.
"$sample" --out "$tmp/big" --columns 1 --cells 1 --records 1800000 --outside 0 --seed 9 > /dev/null
mkdir -p "$tmp/big-single"
ln -s "$tmp/big"/PM_Jorv_* "$tmp/big-single/"
(cd "$tmp/big-single" && "$gridmean" < "$tmp/big/records.csv" > ../big-single.out 2> /dev/null)
c=$tmp/case-spill
mkdir -p "$c"
(cd "$c" && "$split" -d "$tmp/big" -o out -n 1 "$tmp/big/records.csv" > split.out 2> split.err) ||
  fail "spilled records: exit status $?: $(cat "$c/split.err")"
cmp -s "$tmp/big-single.out" "$c/split.out" || fail "spilled records: the summary differs"
cmp -s "$tmp/big-single/pm25.csv" "$c/out/pm25.csv" || fail "spilled records: the series file differs"
located=$(($(wc -l < "$c/split.out") - 110))
[ "$located" -gt 1048576 ] || fail "spilled records: only $located records located, the spill file was not used"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "every in-place case passed"
