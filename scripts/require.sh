# require WHAT PACKAGE [WHAT PACKAGE ...]: WHAT is a command (see
# find_command) or a file that must exist, PACKAGE the Debian package that
# brings it. Missing packages are installed with apt when we are root and
# apt is there; otherwise the script stops and names them.
require() {
  local missing=() what package
  (($# % 2 == 0)) || { echo "require: a command or file, then its package" >&2; exit 1; }
  while (($#)); do
    what=$1 package=$2
    shift 2
    if [[ $what == /* ]]; then
      [[ -e $what ]] || missing+=("$package")
    else
      find_command "$what" >/dev/null || missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  install_packages "${missing[@]}"
}

# find_command NAME: prints where command NAME is: on PATH, else in
# /usr/lib/wine, where Debian's wine64 and wine32 packages put Wine's
# loaders and servers (wine64, wine, wineserver32), off PATH.
find_command() {
  PATH="$PATH:/usr/lib/wine" command -v "$1"
}

# install_packages PACKAGE ...: installs them with apt when we are root;
# otherwise stops and names them.
install_packages() {
  local missing=("$@")
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing[*]}"
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Please install these Debian packages first: ${missing[*]}" >&2
    [[ " ${missing[*]}" == *:i386* ]] && echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
