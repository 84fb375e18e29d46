#!/usr/bin/env bash
# Builds the Debian package of the Linux program:
#   build-deb/movelinth_<version>_amd64.deb
#
#   bash scripts/build-deb.sh
#
# The version is the project's (CMakeLists.txt).  What goes where:
#   /opt/movelinth/Movelinth                  the window program (root:root
#                                             0755, no capability)
#   /opt/movelinth/movelinth-neigh            its helper for the in-process
#                                             guard, root's start only (no
#                                             capability)
#   /usr/libexec/movelinth/movelinthd         the system service
#   /usr/lib/systemd/system/movelinth.service its unit, enabled by postinst
#   /etc/movelinth/cfg.ini                    the machine's binding, made by
#                                             postinst (movelinth 0644 in
#                                             root's folder)
#   /usr/share/applications/movelinth.desktop the menu entry
#   /usr/share/icons/hicolor/*/apps/movelinth.png
#   /etc/xdg/autostart/Movelinth.desktop      the autostart entry for every
#                                             user (root:root 0644)
# BUILD_DEB overrides the build directory.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${BUILD_DEB:-$root/build-deb}
pkg="$root/packaging/deb"

# The hardening flags Debian builds its packages with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

cmake -S "$root" -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMOVELINTH_WERROR=ON -DMOVELINTH_TESTS=OFF -DMOVELINTH_BENCH=OFF >/dev/null
cmake --build "$out/cmake" --target Movelinth movelinth-neigh movelinthd
version=$(cat "$out/cmake/version/version.txt")
arch=$(dpkg --print-architecture)
deb="$out/movelinth_${version}_${arch}.deb"

stage="$out/stage"
rm -rf "$stage"
mkdir -p "$stage/DEBIAN"
umask 022

install -D -m 0755 "$out/cmake/app/Movelinth" "$stage/opt/movelinth/Movelinth"
install -D -m 0755 "$out/cmake/app/movelinth-neigh" \
  "$stage/opt/movelinth/movelinth-neigh"
daemon=/usr/libexec/movelinth/movelinthd
install -D -m 0755 "$out/cmake/app/movelinthd" "$stage$daemon"
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$stage/opt/movelinth/Movelinth" "$stage/opt/movelinth/movelinth-neigh" \
  "$stage$daemon"
mkdir -p "$stage/usr/lib/systemd/system"
sed "s#@MOVELINTHD@#$daemon#" "$root/packaging/systemd/movelinth.service.in" \
  >"$stage/usr/lib/systemd/system/movelinth.service"
chmod 0644 "$stage/usr/lib/systemd/system/movelinth.service"
install -D -m 0644 "$pkg/movelinth.desktop" \
  "$stage/usr/share/applications/movelinth.desktop"
install -D -m 0644 "$pkg/autostart.desktop" \
  "$stage/etc/xdg/autostart/Movelinth.desktop"
# The window icon's two pictures, 16 and 32 pixels, as the theme's PNGs.
for frame in 0 1; do
  size=$(identify -format '%w' "$root/res/icons/main.ico[$frame]")
  dir="$stage/usr/share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  convert "$root/res/icons/main.ico[$frame]" -strip \
    -define png:exclude-chunks=date,time "png32:$dir/movelinth.png"
  chmod 0644 "$dir/movelinth.png"
done
doc="$stage/usr/share/doc/movelinth"
install -D -m 0644 "$pkg/copyright" "$doc/copyright"
gzip -9n <"$pkg/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
install -D -m 0644 "$pkg/lintian-overrides" \
  "$stage/usr/share/lintian/overrides/movelinth"

install -m 0755 "$pkg/postinst" "$pkg/prerm" "$pkg/postrm" "$stage/DEBIAN/"
install -m 0644 "$pkg/conffiles" "$stage/DEBIAN/"

# Shared-library dependencies as dpkg-shlibdeps finds them; it wants to run
# beside a debian/control.
shlibs_dir="$out/shlibs"
rm -rf "$shlibs_dir"
mkdir -p "$shlibs_dir/debian"
printf 'Source: movelinth\n\nPackage: movelinth\nArchitecture: any\n' \
  >"$shlibs_dir/debian/control"
depends=$(cd "$shlibs_dir" && dpkg-shlibdeps -O --warnings=0 \
  "$stage/opt/movelinth/Movelinth" "$stage/opt/movelinth/movelinth-neigh" \
  "$stage$daemon" | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)

cat >"$stage/DEBIAN/control" <<CONTROL
Package: movelinth
Version: $version
Architecture: $arch
Maintainer: Movelinth developers <movelinth@example.org>
Installed-Size: $size
Depends: $depends, adduser, libcap2-bin
Section: net
Priority: optional
Description: guard the default gateway's ARP entry
 Movelinth keeps a static neighbour entry that binds the default gateway's
 IPv4 address to its MAC address on every active adapter, checks the
 neighbour table once a second and repairs forged or missing entries.
 It leaves no static entry behind when it exits.
 .
 The system service movelinthd guards the machine from boot, under a user
 of its own with the capability CAP_NET_ADMIN given by its systemd unit;
 the window program of every user's session shows its state and hands it
 Save, Search, the language and Exit, and holds no privilege.
CONTROL

(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' |
  sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control"

dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "build-deb: $deb"
