#!/usr/bin/env bash
# Package test: build the .deb from a configured, built tree, install it with dpkg, serve a
# small site with the installed binary in a private network namespace, check the unit, then
# remove and purge the package and check that nothing of it is left.
# Usage: test_deb.sh BUILD_DIR SOURCE_DIR. Exit 77 means skipped.
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb cpack unshare ip curl; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
if dpkg-query -W -f='${Status}' vellum 2>/dev/null | grep -q 'installed'; then
  skip "a vellum package is already installed on this machine; not touching it"
fi

work=$(mktemp -d /tmp/vellum-package.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg --purge vellum >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== make install"
prefix="$work/prefix"
make -s -C "$source" install BUILD="$build" PREFIX="$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "make install PREFIX=$prefix"; }
(cd "$prefix" && find . -type f | sort) >"$work/installed"
cat >"$work/expected" <<'LIST'
./bin/vellum
./lib/systemd/system/vellum.service
./share/man/man1/vellum.1
LIST
(cd "$source/site" && find . -type f | sed 's|^\.|./share/vellum/site|') >>"$work/expected"
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/installed" || fail "make install placed other files"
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
dpkg-deb --info "$deb" | grep -q '^ Package: vellum$' || fail "package name"
dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/vellum ./usr/share/man/man1/vellum.1 ./usr/lib/systemd/system/vellum.service \
  ./usr/share/vellum/site/views/; do
  grep -q " $path\$" "$work/contents" || { cat "$work/contents"; fail "package lacks $path"; }
done
# Nothing outside the prefix but the package's own tree.
if awk '{print $6}' "$work/contents" | grep -v '^\./usr/' | grep -v '^\./$'; then
  fail "package installs outside /usr"
fi

echo "== install it"
dpkg -i "$deb" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log"; fail "dpkg -i"; }
installed=1
[ -x /usr/bin/vellum ] || fail "/usr/bin/vellum is not installed"
grep -q '^ExecStart=/usr/bin/vellum$' /usr/lib/systemd/system/vellum.service ||
  fail "the unit does not start /usr/bin/vellum"

if command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze verify"
  # Offline check of the installed unit; the binary and the manual page exist now.
  systemd-analyze verify /usr/lib/systemd/system/vellum.service >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  if [ -s "$work/verify.log" ]; then cat "$work/verify.log"; fail "systemd-analyze warned"; fi
else
  echo "systemd-analyze is missing: unit not verified"
fi

echo "== serve a site with the installed binary"
site="$work/site"
mkdir -p "$site/views" "$site/css" "$site/images"
cat >"$site/views/index.html" <<'HTML'
{{define "index"}}<!DOCTYPE html><title>packaged</title><p>served by the package</p>{{end}}
HTML
printf 'body { color: #333; }\n' >"$site/css/site.css"

# Port 5000 is fixed: a private network namespace keeps the host's port out of it.
unshare -n bash -s "$site" "$work" <<'NETNS'
set -euo pipefail
site=$1; work=$2
ip link set lo up
cd "$site"
PWD="$site" /usr/bin/vellum >"$work/stdout" 2>"$work/stderr" &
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
(cd "$work/empty" && unshare -n /usr/bin/vellum >"$work/empty.out" 2>"$work/empty.err") || status=$?
[ "$status" -eq 2 ] || { cat "$work/empty.err"; fail "empty site exited with $status, not 2"; }
[ ! -s "$work/empty.out" ] || fail "empty site wrote to stdout"

echo "== remove and purge"
dpkg --remove vellum >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; fail "dpkg --remove"; }
dpkg --purge vellum >>"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; fail "dpkg --purge"; }
installed=0
for path in /usr/bin/vellum /usr/share/man/man1/vellum.1 /usr/lib/systemd/system/vellum.service \
  /usr/share/vellum; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done
if dpkg-query -W vellum >/dev/null 2>&1; then fail "dpkg still knows vellum"; fi
echo "PASS"
