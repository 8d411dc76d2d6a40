# Sourced by ./run and ./test: installs the Debian packages the project needs
# when any is missing, then configures and builds into build/.
set -euo pipefail

QB2_PACKAGES=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-svg-dev libqcustomplot-dev zlib1g-dev libfontconfig-dev
  libgtest-dev libbenchmark-dev
  libcurl4-openssl-dev
  xvfb xauth x11-utils imagemagick
  desktop-file-utils appstream man-db shared-mime-info dpkg-dev file lintian
  locales
  fonts-dejavu-core fonts-dejavu-extra
)

qb2_install_missing() {
  local missing=()
  local p
  for p in "${QB2_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # The tests write numbers under a locale with a decimal comma as well.
  if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    "${sudo[@]}" locale-gen > /dev/null
  fi
}

qb2_build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build build -j"$(nproc)"
}
