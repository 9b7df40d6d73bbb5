#!/usr/bin/env bash
# Makes a Debian root with another QGIS than this machine's (Debian 12 has QGIS 3.22): trixie has
# QGIS 3.40, the long-term release users install, sid the newest (3.44 when this was written).
#   bash scripts/qgis-root.sh [suite]      (default: trixie)
# The root is made once with debootstrap from the mirror this machine's apt uses, into a cache
# outside the repository, and reused while the suite and the package list are unchanged (sid's
# packages change daily; remove its folder to take newer ones). Beside the root it writes
# `python3`, a launcher for that root's QGIS Python: it takes the same arguments and environment as
# /usr/bin/python3 and works wherever a QGIS launcher is asked for (rastrel --qgis-python, the
# window, the tests). The last line on standard output is the launcher's path; the rest goes to
# standard error. Needs root (debootstrap, mount namespaces, chroot).
#
# Environment:
#   RASTREL_QGIS_ROOT_CACHE  where the roots are kept
#                            (default: ${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-rastrel-qgis)
#   RASTREL_QGIS_ROOT_BINDS  extra host folders, colon-separated, that the launcher shows inside the
#                            root at the same path (read when the launcher runs); /tmp, /home,
#                            /root, /work, /srv, /mnt, /media and the checkout always are
set -euo pipefail
cd "$(dirname "$0")/.."
CHECKOUT=$(pwd)

SUITE=${1:-trixie}
CACHE=${RASTREL_QGIS_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-rastrel-qgis}

# What the job script needs (QGIS's Python with the OGR provider, the world map of the locator
# picture in qgis-common, which is only a Recommends, and the Nanum fonts of the texts), then what
# its tests need (pytest, ezdxf with numpy and matplotlib for its drawing add-on, GDAL's Python for
# reading the packages back, PyQt6 for the check of the Qt names). Everything that changes the
# root goes into this list; its hash names the root's folder.
PACKAGES=(
  python3-qgis qgis-providers qgis-common fonts-nanum
  python3-pytest python3-ezdxf python3-numpy python3-matplotlib python3-gdal python3-pyqt6
)
VARIANT=minbase

say() { echo "$@" >&2; }

case "$SUITE" in
  *[!a-z0-9-]*|'') say "qgis-root.sh: not a Debian suite name: '$SUITE'"; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  say "qgis-root.sh: needs root (debootstrap, mount namespaces and chroot)"
  exit 1
fi

# debootstrap and unshare (util-linux); nothing else is asked from the host.
if ! command -v debootstrap >/dev/null; then
  say "Installing debootstrap"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >&2
fi

# The mirror this machine's apt uses for Debian's main archive (deb822 or one-line sources).
mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    uri=$(grep -hoE '^(URIs:[[:space:]]*|deb[[:space:]]+(\[[^]]*\][[:space:]]+)?)[a-z]+://[^[:space:]]+/debian/?([[:space:]]|$)' "$f" \
            | grep -oE '[a-z]+://[^[:space:]]+' | head -n 1) || true
    if [ -n "$uri" ]; then echo "${uri%/}"; return; fi
  done
  echo "http://deb.debian.org/debian"
}
MIRROR=$(mirror)

key=$(printf '%s\n' "$SUITE" "$VARIANT" "${PACKAGES[@]}" | sha256sum | cut -c1-12)
DIR=$CACHE/$SUITE-$key
LAUNCHER=$DIR/python3

write_launcher() {
  local dir=$1 root=$1/root
  # Folders the launcher binds at the same path; made now, inside the root, as mount points.
  local binds=(/tmp /home /root /work /srv /mnt /media "$CHECKOUT")
  local b
  for b in "${binds[@]}"; do mkdir -p "$root$b"; done
  # One exec chain from the launcher to QGIS's Python: the process rastrel started (its process
  # group, parent-death signal and memory limit) is the Python that runs the job, and the mounts,
  # made in a private mount namespace, end with it.
  cat > "$dir/python3.tmp" <<EOF
#!/bin/sh
# The Python of the QGIS in $root (Debian $SUITE), made by scripts/qgis-root.sh.
# Same arguments, environment and working folder as /usr/bin/python3 on this machine; host folders
# are seen at their own paths: ${binds[*]} and those in \$RASTREL_QGIS_ROOT_BINDS (colon-separated).
exec unshare --mount --propagation private /bin/sh -c '
  root=\$1 binds=\$2; shift 2
  for d in /proc /dev /sys; do mount --rbind "\$d" "\$root\$d" || exit 126; done
  IFS=:
  for d in \$binds \$RASTREL_QGIS_ROOT_BINDS; do
    [ -d "\$d" ] || continue
    mkdir -p "\$root\$d" && mount --rbind "\$d" "\$root\$d" || exit 126
  done
  unset IFS
  wd=/; [ -d "\$root\$PWD" ] && wd=\$PWD
  exec unshare --root="\$root" --wd="\$wd" /usr/bin/python3 "\$@"
' sh "$root" "$(IFS=:; echo "${binds[*]}")" "\$@"
EOF
  chmod 755 "$dir/python3.tmp"
  mv -f "$dir/python3.tmp" "$dir/python3"
}

if [ -d "$DIR/root" ] && [ -x "$LAUNCHER" ]; then
  # The launcher is rewritten each time: cheap, and it follows this script.
  write_launcher "$DIR"
  say "QGIS root for $SUITE ready (cached): $DIR"
  echo "$LAUNCHER"
  exit 0
fi

mkdir -p "$CACHE"
# Built beside its final place and renamed when complete: a build that was stopped leaves only a
# temporary folder, which the next run removes (the owner's process id is in its name).
for stale in "$CACHE"/.build-*; do
  [ -e "$stale" ] || continue
  pid=${stale##*-}
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    say "Removing an unfinished build: $stale"
    rm -rf --one-file-system "$stale"
  fi
done
TMP=$CACHE/.build-$SUITE-$key-$$
rm -rf --one-file-system "$TMP"
mkdir -p "$TMP"
cleanup() { rm -rf --one-file-system "$TMP"; }
trap cleanup EXIT

started=$SECONDS
say "Making the QGIS root for Debian $SUITE from $MIRROR (debootstrap, several minutes)"
# sid's Release file may be past its Valid-Until on a mirror that is not kept current; debootstrap
# checks the signature only, so the packages are still verified against Debian's keys.
include=$(IFS=,; echo "${PACKAGES[*]}")
if ! debootstrap --variant="$VARIANT" --include="$include" "$SUITE" "$TMP/root" "$MIRROR" > "$TMP/debootstrap.log" 2>&1; then
  say "debootstrap failed; its log's end:"
  tail -n 30 "$TMP/debootstrap.log" >&2
  find "$TMP/root/debootstrap" -name debootstrap.log -exec tail -n 30 {} + >&2 2>/dev/null || true
  exit 1
fi
# The downloaded packages are not needed any more.
rm -rf "$TMP/root/var/cache/apt/archives/"*.deb
mv "$TMP/debootstrap.log" "$TMP/root/var/log/rastrel-debootstrap.log"
write_launcher "$TMP"
version=$("$TMP/python3" -c 'from qgis.core import Qgis; print(Qgis.QGIS_VERSION)' 2>/dev/null) || {
  say "The new root's QGIS Python does not start"
  "$TMP/python3" -c 'from qgis.core import Qgis' >&2 || true
  exit 1
}
# The launcher names the root by its final path.
rm -rf --one-file-system "$DIR"
mv "$TMP" "$DIR"
trap - EXIT
write_launcher "$DIR"
size=$(du -sh --one-file-system "$DIR/root" | cut -f1)
elapsed=$(( SECONDS - started ))
say "QGIS root for $SUITE made in $(( elapsed / 60 )) min $(( elapsed % 60 )) s: QGIS $version, $size on disk, $DIR"
echo "$LAUNCHER"
