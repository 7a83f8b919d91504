#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it: lintian without an error or a
# warning, the files it must hold, a Depends computed from the binaries, and man pages that
# render without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
ZDV_EXTRA_PACKAGES="lintian dpkg-dev man-db groff-base" bash scripts/setup.sh default
build=build/default

echo "-- man pages"
for page in "$build"/man/*.1; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [ -n "$warnings" ]; then
    echo "error: $page renders with warnings:" >&2
    echo "$warnings" >&2
    exit 1
  fi
  echo "$(basename "$page"): renders without a warning"
done

echo "-- package"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/*.deb)"
echo "$deb"
lintian --fail-on error,warning "$deb"
echo "lintian: no error, no warning"

contents="$(dpkg-deb -c "$deb")"
for file in usr/bin/zdvATMPOSAlarmTest usr/bin/zdv-notify usr/bin/zdv-standin-server \
            usr/share/applications/zdvATMPOSAlarmTest.desktop \
            usr/share/icons/hicolor/64x64/apps/zdvATMPOSAlarmTest.png \
            usr/share/icons/hicolor/256x256/apps/zdvATMPOSAlarmTest.png \
            usr/share/man/man1/zdvATMPOSAlarmTest.1.gz usr/share/man/man1/zdv-notify.1.gz \
            usr/share/man/man1/zdv-standin-server.1.gz; do
  grep -q " ./$file\$" <<<"$contents" || { echo "error: the package lacks $file" >&2; exit 1; }
done
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6 libqt6widgets6 libpugixml1v5 libexpat1; do
  grep -q "$lib" <<<"$depends" || { echo "error: Depends lacks $lib: $depends" >&2; exit 1; }
done
echo "contents and Depends as expected: $depends"
