#!/usr/bin/env bash
# Package test that leaves the machine's installed packages alone: `make install` into a
# temporary prefix, then build the .deb, read its control data and contents with dpkg-deb,
# extract it into a temporary root, verify the unit and the manual page found there, check it
# against Debian's rules with lintian, run its maintainer scripts against a stand-in for
# systemctl, and serve a small site with the extracted binary in a private network namespace.
# Usage: test_deb.sh BUILD_DIR SOURCE_DIR. Exit 77 means skipped.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in dpkg-deb cpack unshare ip curl readelf man lintian; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

work=$(mktemp -d /tmp/vellum-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# An installed binary carries no symbol table or debug information; the names of its
# exported functions (for the start-up trace) stay in the dynamic symbol table.
check_stripped() {
  readelf -S --wide "$1" >"$work/sections" || fail "readelf $1"
  if grep -qE ' \.(symtab|debug_[a-z]+) ' "$work/sections"; then
    fail "$1 is not stripped"
  fi
}

echo "== make install"
prefix="$work/prefix"
make -s -C "$source" install BUILD="$build" PREFIX="$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "make install PREFIX=$prefix"; }
(cd "$prefix" && find . -type f | sort) >"$work/installed"
cat >"$work/expected" <<'LIST'
./bin/vellum
./bin/vellum-check
./lib/systemd/system/vellum.service
./share/doc/vellum/operating.md
./share/doc/vellum/templates.md
./share/man/man1/vellum-check.1.gz
./share/man/man1/vellum.1.gz
LIST
(cd "$source/site" && find . -type f | sed 's|^\.|./share/vellum/site|') >>"$work/expected"
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/installed" || fail "make install placed other files"
check_stripped "$prefix/bin/vellum"
check_stripped "$prefix/bin/vellum-check"
grep -q "^ExecStart=$prefix/bin/vellum\$" "$prefix/lib/systemd/system/vellum.service" ||
  fail "the installed unit does not start $prefix/bin/vellum"
if make -s -C "$source" install BUILD="$build" PREFIX=/proc/vellum-unwritable >"$work/ro.log" 2>&1; then
  fail "make install into an unwritable prefix succeeded"
fi
grep -q 'cannot write to /proc/vellum-unwritable' "$work/ro.log" || { cat "$work/ro.log"; fail "no clear message"; }

echo "== build the package"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/vellum_*.deb)
echo "$deb"
dpkg-deb --info "$deb" >"$work/info"
grep -q '^ Package: vellum$' "$work/info" || { cat "$work/info"; fail "package name"; }
grep -qE '^ Depends: .*libc6.*' "$work/info" || { cat "$work/info"; fail "no library dependencies"; }
grep -qE '^ Depends: .*libutf8proc' "$work/info" || { cat "$work/info"; fail "no libutf8proc dependency"; }
for field in 'Maintainer: vellum maintainers <maintainers@vellum.example>' \
  'Homepage: https://vellum.example' 'Version: 0.1.0-1'; do
  grep -qxF " $field" "$work/info" || { cat "$work/info"; fail "control lacks $field"; }
done
dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/vellum ./usr/bin/vellum-check ./usr/share/man/man1/vellum-check.1.gz \
  ./usr/share/man/man1/vellum.1.gz ./usr/lib/systemd/system/vellum.service \
  ./usr/share/doc/vellum/templates.md ./usr/share/doc/vellum/copyright \
  ./usr/share/doc/vellum/changelog.Debian.gz ./usr/share/vellum/site/views/; do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents"; fail "package lacks $path"; }
done
# Nothing outside the prefix but the package's own tree.
if awk '{print $6}' "$work/contents" | grep -v '^\./usr/' | grep -v '^\./$'; then
  fail "package installs outside /usr"
fi
# The maintainer scripts tell a running systemd about the unit.
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "package lacks an executable $script"
done

echo "== lintian"
# Debian's rules for a binary package; the one warning left is about uploads to Debian's own
# archive (a first upload there closes the bug that asked for the package).
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian found errors or warnings"
echo "no errors, no warnings"

echo "== extract it"
root="$work/root"
dpkg-deb --extract "$deb" "$root"
binary="$root/usr/bin/vellum"
[ -x "$binary" ] || fail "the package holds no executable /usr/bin/vellum"
check_stripped "$binary"
unit="$root/usr/lib/systemd/system/vellum.service"
grep -q '^ExecStart=/usr/bin/vellum$' "$unit" || fail "the unit does not start /usr/bin/vellum"
for line in 'RestartForceExitStatus=SIGHUP SIGPIPE' 'LogRateLimitIntervalSec=0'; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

# The copyright file carries the licence of LICENSE word for word.
doc="$root/usr/share/doc/vellum"
grep -qx 'Copyright: 2026-2027 The vellum developers' "$doc/copyright" || fail "copyright holder"
sed -n '/^Permission/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' >"$work/licence"
sed -n '/^ Permission/,$p' "$doc/copyright" | diff -u "$work/licence" - || fail "copyright differs from LICENSE"
zcat "$doc/changelog.Debian.gz" | head -1 | grep -q '^vellum (0\.1\.0-1) ' || fail "changelog version"

echo "== the maintainer scripts"
# systemd does not run here as the init process: in a mount namespace of its own, /run gets
# the directory by which the scripts recognise it, systemctl is a stand-in that records its
# arguments, and the host's policy-rc.d (which may refuse every action) allows them. The real
# deb-systemd-invoke runs between the scripts and the stand-in.
mkdir -p "$work/stub"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/systemctl.log" >"$work/stub/systemctl"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/policy-rc.d"
chmod +x "$work/stub/systemctl" "$work/stub/policy-rc.d"
run_script() {  # run_script SYSTEMD(yes|no) SCRIPT ARGS...: what reached systemctl
  local systemd=$1
  shift
  : >"$work/systemctl.log"
  unshare $([ "$(id -u)" -eq 0 ] || echo -r) -m -- bash -s "$systemd" "$work" "$@" <<'MOUNTNS'
set -euo pipefail
systemd=$1; work=$2; shift 2
mount -t tmpfs vellum-run /run
[ "$systemd" = no ] || mkdir -p /run/systemd/system
[ ! -e /usr/sbin/policy-rc.d ] || mount --bind "$work/stub/policy-rc.d" /usr/sbin/policy-rc.d
PATH="$work/stub:$PATH" "$@" >/dev/null
MOUNTNS
  tr '\n' ';' <"$work/systemctl.log"
}
check_script() {  # check_script EXPECTED SYSTEMD SCRIPT ARGS...
  local expected=$1
  shift
  got=$(run_script "$@")
  [ "$got" = "$expected" ] || fail "$* called systemctl with '$got', not '$expected'"
}
control="$work/control"
check_script '--system daemon-reload;' yes "$control/postinst" configure
check_script '--system daemon-reload;try-restart vellum.service;' yes "$control/postinst" configure 0.1.0-1
check_script '' no "$control/postinst" configure 0.1.0-1
check_script 'stop vellum.service;' yes "$control/prerm" remove
check_script '' yes "$control/prerm" upgrade 0.1.0-1
check_script '--system daemon-reload;' yes "$control/postrm" remove
echo "first install: daemon-reload; upgrade: try-restart; remove: stop"

echo "== the manual page"
MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vellum.1.gz" >"$work/man.txt" 2>"$work/man.err" ||
  { cat "$work/man.err"; fail "man cannot format the page"; }
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warned about the page"; }
grep -q 'vellum - small website server' "$work/man.txt" || { head "$work/man.txt"; fail "no NAME line"; }
MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vellum-check.1.gz" >"$work/man-check.txt" \
  2>"$work/man.err" || { cat "$work/man.err"; fail "man cannot format vellum-check.1"; }
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warned about vellum-check.1"; }
grep -q 'vellum-check - check' "$work/man-check.txt" || { head "$work/man-check.txt"; fail "no NAME line"; }

if command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze verify"
  # Offline check of the packaged unit, pointed at the extracted binary and manual page.
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/vellum\$|ExecStart=$binary|" "$unit" >"$work/unit/vellum.service"
  MANPATH="$root/usr/share/man" systemd-analyze verify "$work/unit/vellum.service" \
    >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  if [ -s "$work/verify.log" ]; then cat "$work/verify.log"; fail "systemd-analyze warned"; fi
  # The operating guide's drop-in for a site under /home, read as systemd reads drop-ins.
  mkdir -p "$work/unit/vellum.service.d"
  awk '/^```ini home$/ { on = 1; next } on && /^```$/ { exit } on' "$source/doc/operating.md" \
    >"$work/unit/vellum.service.d/home.conf"
  grep -q '^ProtectHome=' "$work/unit/vellum.service.d/home.conf" || fail "the guide has no drop-in for /home"
  SYSTEMD_UNIT_PATH="$work/unit:" MANPATH="$root/usr/share/man" systemd-analyze verify vellum.service \
    >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify with the drop-in"; }
  if [ -s "$work/verify.log" ]; then cat "$work/verify.log"; fail "systemd-analyze warned about the drop-in"; fi
else
  echo "systemd-analyze is missing: unit not verified"
fi

echo "== serve a site with the packaged binary"
site="$work/site"
mkdir -p "$site/views" "$site/css" "$site/images"
cat >"$site/views/index.html" <<'HTML'
{{define "index"}}<!DOCTYPE html><title>packaged</title><p>served by the package</p>{{end}}
HTML
printf 'body { color: #333; }\n' >"$site/css/site.css"
"$root/usr/bin/vellum-check" "$site" >"$work/check.out" || { cat "$work/check.out"; fail "vellum-check"; }
grep -qx "vellum-check: $site: OK, index renders 66 bytes" "$work/check.out" ||
  { cat "$work/check.out"; fail "vellum-check said otherwise"; }

# Port 5000 is fixed: a private network namespace keeps the host's port out of it.
"$source/tests/e2e/in_netns" bash -s "$site" "$work" "$binary" <<'NETNS'
set -euo pipefail
site=$1; work=$2; binary=$3
cd "$site"
PWD="$site" "$binary" >"$work/stdout" 2>"$work/stderr" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q 'http server started on' "$work/stdout" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || { cat "$work/stdout" "$work/stderr"; echo "vellum exited" >&2; exit 1; }
  sleep 0.1
done
grep -q 'http server started on' "$work/stdout" || { cat "$work/stdout" "$work/stderr"; exit 1; }

code=$(curl -sS -o "$work/index" -w '%{http_code} %{content_type}' http://127.0.0.1:5000/)
[ "$code" = "200 text/html; charset=UTF-8" ] || { echo "GET / gave: $code" >&2; exit 1; }
grep -q 'served by the package' "$work/index" || { cat "$work/index"; exit 1; }

code=$(curl -sS -o "$work/css" -w '%{http_code} %{content_type}' http://127.0.0.1:5000/css/site.css)
[ "$code" = "200 text/css; charset=utf-8" ] || { echo "GET /css/site.css gave: $code" >&2; exit 1; }
cmp -s "$work/css" "$site/css/site.css" || { echo "stylesheet differs" >&2; exit 1; }

# The access log is on stdout, one JSON object per request.
for _ in $(seq 50); do
  [ "$(grep -c '"uri":"/css/site.css"' "$work/stdout")" -ge 1 ] && break
  sleep 0.1
done
grep -q '"uri":"/css/site.css".*"status":200' "$work/stdout" ||
  { cat "$work/stdout"; echo "no access-log line for the stylesheet" >&2; exit 1; }
NETNS
echo "served / and /css/site.css"

echo "== a site without views fails with status 2"
mkdir -p "$work/empty"
status=0
(cd "$work/empty" && "$source/tests/e2e/in_netns" "$binary" >"$work/empty.out" 2>"$work/empty.err") ||
  status=$?
[ "$status" -eq 2 ] || { cat "$work/empty.err"; fail "empty site exited with $status, not 2"; }
[ ! -s "$work/empty.out" ] || fail "empty site wrote to stdout"
# The stripped binary still names the functions of its start-up trace.
for frame in '  vellum::pagetemplate::NewTemplates()' '  main'; do
  grep -qxF "$frame" "$work/empty.err" || { cat "$work/empty.err"; fail "no frame $frame"; }
done
echo "PASS"
