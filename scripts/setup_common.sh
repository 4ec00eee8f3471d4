# Shared by the set-up scripts (sourced, not run). The caller sets SETUP_NAME
# (the prefix of its messages) and PACKAGES (Debian packages it needs).

say() { printf '%s: %s\n' "$SETUP_NAME" "$*"; }
fail() { printf '%s: FAILED at step "%s": %s\n' "$SETUP_NAME" "$1" "$2" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else return 1; fi
}

apt_updated=0
apt_update_once() {
  [ "$apt_updated" -eq 1 ] && return 0
  as_root apt-get update -qq >/dev/null || return 1
  apt_updated=1
}

# Installs the members of PACKAGES that dpkg does not list as installed.
install_packages() {
  local p status missing=()
  for p in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    say "Debian packages: all ${#PACKAGES[@]} present"
    return 0
  fi
  say "Debian packages: installing ${missing[*]}"
  apt_update_once || fail "apt-get update" "run as root (or with sudo) on a machine that reaches Debian's package archive"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || fail "apt-get install" "install these packages by hand, then run again: ${missing[*]}"
}

# Makes Debian's source index of SUITE reachable through a source-only entry
# (no binary package of another release can be installed through it), at the
# address this machine already uses for Debian, then updates the index once.
# One entry serves every suite asked for (SDL 3 comes from a newer release than
# FFmpeg); a suite missing from it is added.
source_index() {
  local suite=$1 list=/etc/apt/sources.list.d/kxport-sdl3-src.sources uri
  if [ -f "$list" ] && ! grep -qE "^Suites:.* $suite( |\$)" "$list"; then
    as_root sed -i "s/^Suites:.*/& $suite/" "$list" || fail "deb-src entry" "run as root (or with sudo)"
    apt_updated=0
  elif [ ! -f "$list" ]; then
    uri=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -n1 || true)
    [ -n "$uri" ] || uri=$(grep -h -m1 -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | head -n1 || true)
    [ -n "$uri" ] || fail "deb-src entry" "no Debian archive address found in /etc/apt; add a deb-src line for $suite by hand"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$uri" "$suite" | as_root tee "$list" >/dev/null \
      || fail "deb-src entry" "run as root (or with sudo)"
    apt_updated=0
  fi
  apt_update_once || fail "apt-get update (source index)" "check that Debian's archive is reachable, then run again"
}

# debian_source WORK SUITE PKG GLOB: unpacks the source package PKG of Debian's
# release SUITE into WORK (once) and prints the folder, which matches GLOB.
# apt-get source checks the files against the signed source index; when only
# the .dsc cannot be fetched, the two checked tarballs are unpacked and Debian's
# patches applied by hand, as dpkg-source would.
debian_source() {
  local work=$1 suite=$2 pkg=$3 glob=$4 dir orig deb
  dir=$(find "$work" -maxdepth 1 -type d -name "$glob" | sort | tail -n1)
  if [ -z "$dir" ]; then
    source_index "$suite"
    (cd "$work" && as_root apt-get source -qq "$pkg/$suite" >"$work/source-$pkg.log" 2>&1) || true
    dir=$(find "$work" -maxdepth 1 -type d -name "$glob" | sort | tail -n1)
    if [ -z "$dir" ]; then
      orig=$(find "$work" -maxdepth 1 -name "${pkg}_*.orig.tar.*" | sort | tail -n1)
      deb=$(find "$work" -maxdepth 1 -name "${pkg}_*.debian.tar.*" | sort | tail -n1)
      [ -n "$orig" ] && [ -n "$deb" ] \
        || fail "apt-get source $pkg" "the source package could not be fetched (see $work/source-$pkg.log); check the archive's reachability"
      dir=$work/$(tar tf "$orig" | head -n1 | cut -d/ -f1)
      (as_root tar xf "$orig" -C "$work" && as_root tar xf "$deb" -C "$dir" \
        && { [ ! -f "$dir/debian/patches/series" ] \
             || grep -v -e '^#' -e '^[[:space:]]*$' "$dir/debian/patches/series" \
                | while read -r patch_name _; do as_root patch -d "$dir" -p1 -s -i "debian/patches/$patch_name" || exit 1; done; }) \
        || { as_root rm -rf "$dir"; fail "unpack $pkg" "unpacking $orig or applying Debian's patches failed"; }
    fi
  fi
  [ -d "$dir" ] || fail "unpack $pkg" "no $glob folder after apt-get source; remove $work/$glob and run again"
  printf '%s\n' "$dir"
}
