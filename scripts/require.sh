# require WHAT:PACKAGE ...: WHAT is a command on PATH or a file that must
# exist. Missing packages are installed with apt when we are root and apt is
# there; otherwise the script stops and names them.
require() {
  local missing=() item what package
  for item in "$@"; do
    what=${item%%:*}
    package=${item#*:}
    if [[ $what == /* ]]; then
      [[ -e $what ]] || missing+=("$package")
    else
      command -v "$what" >/dev/null 2>&1 || missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  install_packages "${missing[@]}"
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
