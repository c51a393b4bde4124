#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, arguments passed on) and checks it as a
# distribution would: lintian, the hardening of the program, the launcher entry, the
# software-centre description and the manual page. Fails on any error, and on any lintian
# warning that is not in KEPT_WARNINGS below; each kept warning must be explained in
# docs/ARCHITECTURE.md ("The Debian package").
set -euo pipefail
cd "$(dirname "$0")/.."

# lintian warnings that are kept on purpose (tag names); none at present.
KEPT_WARNINGS=()

failures=()
fail() { failures+=("$1"); echo "FAIL: $1" >&2; }

deb=$(bash scripts/package.sh "$@" | tail -n 1)
echo "package: $deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
share=$root/usr/share

# lintian: errors always fail; a warning fails unless it is kept and docs/ARCHITECTURE.md names it.
# (--fail-on none: a non-zero status then means that lintian itself could not run.)
lintian_rc=0
lintian_out=$(lintian --fail-on none --display-info --pedantic "$deb" 2>"$root.lintian-err") || lintian_rc=$?
[ -n "$lintian_out" ] && echo "$lintian_out"
[ $lintian_rc -eq 0 ] || fail "lintian did not run (status $lintian_rc): $(cat "$root.lintian-err")"
rm -f "$root.lintian-err"
while read -r level _ tag _; do
  case $level in
    E:) fail "lintian error $tag" ;;
    W:)
      kept=no
      for k in "${KEPT_WARNINGS[@]}"; do [ "$k" = "$tag" ] && kept=yes; done
      if [ $kept = no ]; then
        fail "lintian warning $tag (fix it, or keep it in KEPT_WARNINGS and explain it in docs/ARCHITECTURE.md)"
      elif ! grep -q -- "$tag" docs/ARCHITECTURE.md; then
        fail "lintian warning $tag is kept but docs/ARCHITECTURE.md does not explain it"
      fi ;;
  esac
done <<<"$lintian_out"

# Hardening, read from the program as installed: full RELRO (a read-only relocation
# segment, bound at start-up), the stack protector, and fortified libc calls compiled in.
binary=$root/usr/bin/tunewisp
# (Read into variables first: under pipefail, `readelf | grep -q` fails when grep stops early.)
segments=$(readelf -lW "$binary"); dynamic=$(readelf -dW "$binary"); symbols=$(readelf -sW --dyn-syms "$binary")
grep -q GNU_RELRO <<<"$segments" || fail "no RELRO segment"
grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "no BIND_NOW (partial RELRO only)"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
build_flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' build-package/CMakeCache.txt)
grep -q -- '-D_FORTIFY_SOURCE=[23]' <<<"$build_flags" || fail "not built with _FORTIFY_SOURCE"
# lintian reports calls that could have been fortified and were not.
grep -q 'hardening-no-fortify-functions' <<<"$lintian_out" && fail "unfortified libc calls"

desktop-file-validate "$share/applications/tunewisp.desktop" || fail "desktop-file-validate"
metainfo=$share/metainfo/io.github.tunewisp.Tunewisp.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli validate --pedantic"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
appstream-util validate-relax --nonet "$metainfo" || fail "appstream-util validate-relax"

# The manual page renders without a single warning from groff or man.
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$share/man/man1/tunewisp.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page: $man_warnings"

if [ ${#failures[@]} -ne 0 ]; then
  printf 'check_package: %d problem(s)\n' "${#failures[@]}" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "check_package: $deb passes"
