#!/usr/bin/env bash
# Builds the Windows package on this Debian machine and tests it under Wine:
#   1. installs the missing Debian packages (mingw-w64, Wine, Ninja, ...);
#   2. builds Qt and SQLite for 64-bit Windows from Debian's own source packages, once, into a
#      cache outside the repository (reused while their versions and options are unchanged);
#   3. cross-builds the window, rastrel and the Qt Test programs into build-win/;
#   4. runs the Windows tests under Wine (private WINEPREFIX, offscreen platform);
#   5. packages dist/orvanta-rastrel-win64.zip.
# Safe to run any number of times. Steps can be run alone: windows.sh deps|qt|sqlite|build|test|package.
#
# Environment:
#   RASTREL_WIN_CACHE  where Qt, SQLite and the Wine prefix are kept
#                      (default: ${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-rastrel-win)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

CACHE=${RASTREL_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-rastrel-win}
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
JOBS=$(nproc)

QT_VERSION=6.4.2
# Everything that changes the Qt build goes into this list; its hash names the cache folder, so a
# change of options builds a new Qt instead of reusing a stale one.
QT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_GENERATE_SBOM=OFF
  # Only what the program uses: Core, Gui, Widgets, Test and the windows/offscreen platforms.
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  # No OpenGL at all: the widgets paint in software (raster), so the OpenGL and OpenGLWidgets
  # modules and the platform plugin's GL contexts are not built.
  -DFEATURE_opengl=OFF
  # Images are read and written as JPEG and PNG only; texts are plain (no Markdown, no ODF).
  -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_pdf=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_sessionmanager=OFF -DFEATURE_itemmodeltester=OFF
  # Widgets the window never shows (the file dialog, message boxes, forms, spin boxes, the text
  # panes and the item views the file dialog is made of stay).
  -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_toolbox=OFF -DFEATURE_lcdnumber=OFF
  -DFEATURE_dial=OFF -DFEATURE_columnview=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_undoview=OFF
  -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF -DFEATURE_wizard=OFF -DFEATURE_splashscreen=OFF
  -DFEATURE_mainwindow=OFF -DFEATURE_dockwidget=OFF -DFEATURE_toolbar=OFF -DFEATURE_menubar=OFF
  -DFEATURE_statusbar=OFF -DFEATURE_sizegrip=OFF
  -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF -DFEATURE_fontcombobox=OFF
  -DFEATURE_commandlinkbutton=OFF -DFEATURE_textbrowser=OFF
  -DFEATURE_tableview=OFF -DFEATURE_tablewidget=OFF -DFEATURE_treewidget=OFF -DFEATURE_listwidget=OFF
  -DFEATURE_datawidgetmapper=OFF -DFEATURE_errormessage=OFF -DFEATURE_inputdialog=OFF
  -DFEATURE_progressdialog=OFF -DFEATURE_syntaxhighlighter=OFF -DFEATURE_systemtrayicon=OFF
  -DFEATURE_whatsthis=OFF
  # Nor touch gestures and kinetic scrolling, undo stacks, animated images and QPicture, PPM and
  # XBM images, the non-Gregorian calendars, shared memory and the proxy models nothing uses.
  # (Accessibility stays: screen readers read the window through it.)
  -DFEATURE_gestures=OFF -DFEATURE_scroller=OFF
  -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF -DFEATURE_undogroup=OFF
  -DFEATURE_movie=OFF -DFEATURE_picture=OFF -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF
  -DFEATURE_hijricalendar=OFF -DFEATURE_islamiccivilcalendar=OFF -DFEATURE_jalalicalendar=OFF
  -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF
  -DFEATURE_transposeproxymodel=OFF -DFEATURE_concatenatetablesproxymodel=OFF
  -DFEATURE_identityproxymodel=OFF
  # No OpenType shaping engine: the window's texts are Korean and Latin, which the font's own
  # character map and kerning set right; it was a seventh of Qt's compile time.
  -DFEATURE_harfbuzz=OFF
  # Debian's source leaves out the Wintab header that tablet support needs.
  -DFEATURE_tabletevent=OFF
  # The Direct2D platform plugin repeats the whole Windows plugin; the program does not use it.
  -DFEATURE_direct2d=OFF -DFEATURE_direct2d1_1=OFF
  # A lighter optimisation level for Qt itself keeps the one-off build within CI's time
  # (Qt's build picks its own -O2/-O3; see lighten_qt_optimisation).
  -DFEATURE_optimize_full=OFF
  -DRASTREL_QT_OPTIMIZE=-O1
)
QT_KEY=$(printf '%s\n' "$QT_VERSION" "${QT_OPTIONS[@]}" | sha1sum | cut -c1-10)
QT_PREFIX=$CACHE/qt-$QT_VERSION-$QT_KEY
DEPS_PREFIX=$CACHE/deps          # SQLite and the JSON headers
export WINEPREFIX=$CACHE/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all

log() { printf '== %s\n' "$*"; }
fail() { printf '== FAILED: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

step_deps() {
  bash scripts/install-deps.sh
  # Only the 64-bit, POSIX-threads toolchain (the mingw-w64 meta-package would add the 32-bit and the
  # win32-threads ones, two thirds of its download), and Wine without what it only recommends
  # (sound, video, camera and GPU libraries): both by name, without recommends. The Nanum fonts,
  # Xvfb and xauth come with install-deps.sh above.
  local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                  mingw-w64-x86-64-dev wine wine64 fonts-wine ninja-build
                  dpkg-dev tcl zip unzip locales x11-utils imagemagick qt6-translations-l10n)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # Wine maps Windows file names to Unix ones through the Unix locale: the tests run as a Korean
  # Windows (code page 949) under ko_KR.UTF-8, which must exist for Hangul names to work.
  if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
    log "generating the ko_KR.UTF-8 locale"
    as_root sed -i 's/^# *ko_KR.UTF-8 UTF-8/ko_KR.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^ko_KR.UTF-8 UTF-8' /etc/locale.gen || echo 'ko_KR.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen > /dev/null
    as_root locale-gen > /dev/null
  fi
}

# apt-get, pointed at a private set of source lists derived from the machine's own, so that
# source packages can be fetched without changing the system's apt set-up.
private_apt() {
  local dir=$CACHE/apt
  "$@" -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d" \
       -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
       -o Dir::Cache::Archives="$dir/archives" -o APT::Sandbox::User=root
}

prepare_private_apt() {
  local dir=$CACHE/apt codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache" "$dir/archives/partial"
  : > "$dir/sources.list"
  # One-line entries: the "deb" lines for this release become "deb-src" lines.
  if [ -f /etc/apt/sources.list ]; then
    awk -v c="$codename" '$1=="deb" { for (i=2;i<=NF;i++) if ($i ~ "^" c) { $1="deb-src"; print; next } }' \
      /etc/apt/sources.list >> "$dir/sources.list"
  fi
  # deb822 entries: keep the stanzas of this release, asking for sources.
  local f out=$dir/sources.list.d/release-src.sources
  : > "$out"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v c="$codename" 'BEGIN { RS=""; ORS="\n\n" }
      $0 ~ ("Suites:[^\n]*" c) { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >> "$out"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v c="$codename" '$1=="deb" { for (i=2;i<=NF;i++) if ($i ~ "^" c) { $1="deb-src"; print; next } }' \
      "$f" >> "$dir/sources.list"
  done
  private_apt apt-get update -qq
}

# Fetches and unpacks a Debian source package into $CACHE/src/NAME (once).
fetch_source() {
  local name=$1 version=$2 dest=$CACHE/src/$1
  if [ -f "$dest/.unpacked-$version" ]; then return; fi
  [ -f "$CACHE/apt/lists/.ready" ] || { prepare_private_apt; touch "$CACHE/apt/lists/.ready"; }
  rm -rf "$dest"; mkdir -p "$dest"
  log "fetching the source of $name $version"
  (cd "$dest" && private_apt apt-get source -qq "$name=$version")
  touch "$dest/.unpacked-$version"
}

# Qt's build sets its optimisation flags itself and ignores CMAKE_<LANG>_FLAGS_RELEASE; this lets
# RASTREL_QT_OPTIMIZE, when given, take the place of both of its levels.
lighten_qt_optimisation() {
  local f=$1/cmake/QtCompilerOptimization.cmake
  grep -q RASTREL_QT_OPTIMIZE "$f" && return
  cat >> "$f" <<'CMAKE'

if(RASTREL_QT_OPTIMIZE)
    set(QT_CFLAGS_OPTIMIZE "${RASTREL_QT_OPTIMIZE}")
    set(QT_CFLAGS_OPTIMIZE_FULL "${RASTREL_QT_OPTIMIZE}")
endif()
CMAKE
}

# Qt 6.4 compiles its DirectWrite font database into Gui only with the Direct2D feature, while the
# Windows platform plugin asks for it whenever DirectWrite is on: without Direct2D the plugin does
# not link. The plugin then keeps to its GDI font database, as Gui offers no other.
keep_directwrite_without_direct2d() {
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$1/src/plugins/platforms/windows/qwindowsintegration.cpp"
}

# Qt 6.4's Windows platform plugin asks the dynamic-OpenGL feature, which stays on without OpenGL,
# where it means the OpenGL classes; built without OpenGL, it does not compile. With OpenGL off the
# window is never drawn with OpenGL, so those lines are left out.
build_windows_plugin_without_opengl() {
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$1/src/plugins/platforms/windows/qwindowswindow.cpp"
}

# Qt 6.4's Widgets and Windows style do not compile without the widgets left out above: Widgets keeps
# the old entry points of QToolBar and QMenuBar in one file that it compiles whatever the features
# (they now go with their classes), and its styles' private header has QHash only through headers of
# those widgets (it now includes it itself).
build_widgets_without_unused_widgets() {
  local f=$1/src/widgets/compat/removed_api.cpp
  if ! grep -q 'QT_CONFIG(toolbar)' "$f"; then
    sed -i -e 's/^#include "qtoolbar.h"$/#if QT_CONFIG(toolbar)\n#include "qtoolbar.h"/' \
           -e 's/^#include "qmenubar.h"$/#endif\n#if QT_CONFIG(menubar)\n#include "qmenubar.h"/' \
           -e 's|^// #include <qotherheader.h>$|#endif\n// #include <qotherheader.h>|' "$f"
  fi
  f=$1/src/widgets/styles/qcommonstyle_p.h
  grep -q '<QtCore/qhash.h>' "$f" \
    || sed -i 's|^#include "qcommonstyle.h"$|#include "qcommonstyle.h"\n#include <QtCore/qhash.h>|' "$f"
  # The Windows style asks for table views, tool bars and input dialogs whatever the features;
  # where there are none, there is nothing of theirs to draw.
  f=$1/src/plugins/styles/windowsvista/qwindowsvistastyle_p_p.h
  if ! grep -q 'QT_CONFIG(inputdialog)' "$f"; then
    sed -i 's|^#include <qinputdialog.h>$|#if QT_CONFIG(inputdialog)\n#include <qinputdialog.h>\n#endif|' "$f"
    sed -i -e '/^ *newStyle = !qobject_cast<const QTableView\*>(view);$/{s/^/#if QT_CONFIG(tableview)\n/;s/$/\n#endif/}' \
           -e '/^ *if (qobject_cast<const QTableView\*>(widget))$/{N;s/^/#if QT_CONFIG(tableview)\n/;s/$/\n#endif/}' \
           -e '/^    case CE_ToolBar:$/,/^        break;$/{s/^        break;$/        break;\n#endif/}' \
           -e 's/^    case CE_ToolBar:$/#if QT_CONFIG(toolbar)\n    case CE_ToolBar:/' \
           "$1/src/plugins/styles/windowsvista/qwindowsvistastyle.cpp"
  fi
}

source_dir() { find "$CACHE/src/$1" -mindepth 1 -maxdepth 1 -type d | head -n1; }

step_qt() {
  if [ -f "$QT_PREFIX/.complete" ]; then
    log "Qt $QT_VERSION for Windows: cached in $QT_PREFIX"
    return
  fi
  local debver
  debver=$(private_apt apt-cache showsrc qt6-base 2>/dev/null | awk '/^Version:/ {print $2}' | grep "^$QT_VERSION" | head -n1 || true)
  if [ -z "$debver" ]; then
    [ -f "$CACHE/apt/lists/.ready" ] || { prepare_private_apt; touch "$CACHE/apt/lists/.ready"; }
    debver=$(private_apt apt-cache showsrc qt6-base | awk '/^Version:/ {print $2}' | grep "^$QT_VERSION" | head -n1)
  fi
  fetch_source qt6-base "$debver"
  local src build=$CACHE/build-qt-$QT_KEY
  src=$(source_dir qt6-base)
  lighten_qt_optimisation "$src"
  keep_directwrite_without_direct2d "$src"
  build_windows_plugin_without_opengl "$src"
  build_widgets_without_unused_widgets "$src"
  log "building Qt $QT_VERSION for Windows into $QT_PREFIX (once; the README gives the times measured here)"
  local started=$SECONDS
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$QT_PREFIX" \
    "${QT_OPTIONS[@]}" > "$CACHE/qt-configure.log" 2>&1 \
    || { tail -n 60 "$CACHE/qt-configure.log"; exit 1; }
  log "Qt: $(ninja -C "$build" -n 2>/dev/null | grep -c '^\[') build steps"
  cmake --build "$build" --parallel "$JOBS" > "$CACHE/qt-build.log" 2>&1 \
    || { tail -n 60 "$CACHE/qt-build.log"; exit 1; }
  cmake --install "$build" > "$CACHE/qt-install.log" 2>&1
  rm -rf "$build"
  touch "$QT_PREFIX/.complete"
  log "Qt built in $(( (SECONDS - started) / 60 )) min"
}

# SQLite as one static library for mingw, from the amalgamation that Debian's source tree generates.
step_sqlite() {
  local debver
  debver=$(dpkg-query -W -f='${Version}' libsqlite3-0 2>/dev/null || true)
  if [ -f "$DEPS_PREFIX/.complete-$debver" ]; then
    log "SQLite $debver for Windows: cached in $DEPS_PREFIX"
    return
  fi
  [ -f "$CACHE/apt/lists/.ready" ] || { prepare_private_apt; touch "$CACHE/apt/lists/.ready"; }
  fetch_source sqlite3 "$debver"
  local src build=$CACHE/build-sqlite
  src=$(source_dir sqlite3)
  log "building SQLite $debver for Windows into $DEPS_PREFIX"
  rm -rf "$build" "$DEPS_PREFIX"; mkdir -p "$build" "$DEPS_PREFIX/include" "$DEPS_PREFIX/lib"
  (cd "$build" && "$src/configure" --disable-tcl > configure.log 2>&1 && make sqlite3.c > make.log 2>&1) \
    || { tail -n 40 "$build"/*.log; exit 1; }
  "$TRIPLE-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
    -c "$build/sqlite3.c" -o "$build/sqlite3.o"
  "$TRIPLE-ar" rcs "$DEPS_PREFIX/lib/libsqlite3.a" "$build/sqlite3.o"
  cp "$build/sqlite3.h" "$build/sqlite3ext.h" "$DEPS_PREFIX/include/"
  rm -rf "$build"
  touch "$DEPS_PREFIX/.complete-$debver"
}

# The JSON library is header-only; its CMake package is relocatable, so a copy serves the cross build.
copy_json_headers() {
  mkdir -p "$DEPS_PREFIX/include" "$DEPS_PREFIX/share/cmake"
  rm -rf "$DEPS_PREFIX/include/nlohmann" "$DEPS_PREFIX/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$DEPS_PREFIX/include/"
  cp -r /usr/share/cmake/nlohmann_json "$DEPS_PREFIX/share/cmake/"
}

# The folders of mingw-w64's runtime DLLs (libstdc++, libgcc, winpthread), asked of the compiler
# when needed: on a fresh machine the compiler is only installed by step_deps, and a folder worked
# out before that would not hold the DLLs, so every program would end at once under Wine.
MINGW_RUNTIME_DIRS=()
mingw_runtime_dirs() {
  [ ${#MINGW_RUNTIME_DIRS[@]} -gt 0 ] && return
  command -v "$TRIPLE-g++-posix" > /dev/null || fail "no $TRIPLE-g++-posix: run the deps step first"
  local libstdcxx dll
  libstdcxx=$("$TRIPLE-g++-posix" -print-file-name=libstdc++-6.dll) \
    || fail "$TRIPLE-g++-posix does not answer where libstdc++-6.dll is"
  MINGW_RUNTIME_DIRS=("$(dirname "$libstdcxx")" "/usr/$TRIPLE/lib")
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -f "${MINGW_RUNTIME_DIRS[0]}/$dll" ] || [ -f "${MINGW_RUNTIME_DIRS[1]}/$dll" ] \
      || fail "mingw-w64's $dll is in none of ${MINGW_RUNTIME_DIRS[*]}"
  done
}

step_build() {
  copy_json_headers
  log "cross-building into build-win/"
  cmake -S . -B build-win -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DRASTREL_WIN_PREFIX="$QT_PREFIX;$DEPS_PREFIX" \
    -DCMAKE_PREFIX_PATH="$QT_PREFIX;$DEPS_PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/windows/wine-ko.sh" \
    -DRASTREL_BUILD_BENCH=OFF > build-win-configure.log 2>&1 \
    || { tail -n 60 build-win-configure.log; exit 1; }
  rm -f build-win-configure.log
  cmake --build build-win --parallel "$JOBS"
}

# Wine's own messages stay off while the tests run (their output is what is read); whatever fails
# under Wine is run again with Wine's error channel on, and that output is shown.
# (-all first: Debian's wine wrapper adds a hint about 32-bit Wine to any other setting.)
WINE_ERRORS=-all,err+all

# The last lines of a log, indented, for a failure message.
show_log() { sed -e 's/^/   | /' "$1" | tail -n "${2:-40}" >&2; }

# The environment the programs find their DLLs and plugins in under Wine. Every folder must convert
# to a Windows path that leads back to the same folder: an entry that did not convert would leave
# the programs without their DLLs, and they would end before printing anything.
wine_env() {
  mingw_runtime_dirs
  local dirs=("$QT_PREFIX/bin" "${MINGW_RUNTIME_DIRS[@]}") winpath="" d w back
  for d in "${dirs[@]}"; do
    [ -d "$d" ] || fail "WINEPATH: no folder $d"
    w=$(WINEDEBUG=$WINE_ERRORS winepath -w "$d" 2> "$CACHE/winepath.log") || true
    back=$(WINEDEBUG=$WINE_ERRORS winepath -u "$w" 2>> "$CACHE/winepath.log") || true
    if [[ "$w" != [A-Za-z]:\\* ]] || [ "$(realpath -m "$back")" != "$(realpath -m "$d")" ]; then
      show_log "$CACHE/winepath.log"
      fail "WINEPATH: winepath turned $d into '$w' (back: '$back')"
    fi
    winpath+="${winpath:+;}$w"
  done
  export WINEPATH="$winpath"
  # Qt finds its plugins beside its own DLLs (QT_PLUGIN_PATH would not reach the programs).
}

# One Wine command of the prefix's set-up; its output is kept and shown when it fails.
wine_setup() {
  WINEDEBUG=$WINE_ERRORS "$@" >> "$CACHE/wine-setup.log" 2>&1 \
    || { show_log "$CACHE/wine-setup.log"; fail "Wine set-up: $*"; }
}

init_wine() {
  : > "$CACHE/wine-setup.log"
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    log "creating the Wine prefix $WINEPREFIX"
    # A prefix left half made by an interrupted run is made again from nothing.
    rm -rf "$WINEPREFIX"; mkdir -p "$WINEPREFIX"
    local started=$SECONDS
    # Neither .NET (Mono) nor the HTML engine (Gecko) is needed, and Wine would offer to download
    # them. wineboot returns when the prefix is made; wineserver --wait returns when the last
    # process of the set-up has ended and the registry is on disk.
    WINEDLLOVERRIDES="mscoree,mshtml=" wine_setup wineboot --init
    wine_setup wineserver --wait
    # Korean text: let the fonts Windows programs ask for resolve to the Nanum fonts.
    local font
    for font in "Gulim" "GulimChe" "Dotum" "DotumChe" "Batang" "Malgun Gothic" "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Segoe UI" "Arial"; do
      wine_setup wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "NanumGothic" /f
    done
    wine_setup wineserver --wait
    touch "$WINEPREFIX/.ready"
    log "Wine prefix made in $(( SECONDS - started )) s"
  fi
  # Wine hands no QT_* variable of the Unix environment to Windows programs, so ctest's cannot reach
  # the tests: the prefix's user environment carries them. Offscreen platform (the window is shown on
  # the windows platform with -platform windows), and Qt Test's report on stdout even without a
  # console window (it would otherwise go to the debugger channel).
  wine_setup wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f
  wine_setup wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f
  wine_setup wineserver --wait
}

# Runs the smoke program under Wine as the tests run (same wrapper, same WINEDEBUG): when it does
# not end with "smoke: ok", its output and Wine's errors for a second run are shown, and the tests
# are not run.
wine_smoke() {
  local exe=build-win/bin/windows_smoke.exe out status=0 started=$SECONDS
  [ -f "$exe" ] || fail "no $exe: run the build step first"
  out=$(cd build-win && ../scripts/windows/wine-ko.sh "bin/windows_smoke.exe" 2>&1) || status=$?
  if [ "$status" -eq 0 ] && [[ "$out" == *"smoke: ok"* ]]; then
    log "Wine runs the Windows programs ($(( SECONDS - started )) s for the first one)"
    return
  fi
  printf '== the smoke program failed under Wine (exit %s); its output:\n%s\n' "$status" "${out:-   (none)}" >&2
  wine_errors bin/windows_smoke.exe
  fail "Wine does not run the Windows programs; the tests were not run"
}

# Runs a Windows program of build-win again with Wine's error channel on, and with the DLL loads
# listed too when that says nothing of Wine's own, and shows what it printed.
wine_errors() {
  local log=$CACHE/wine-errors.log
  (cd build-win && WINEDEBUG=$WINE_ERRORS timeout 300 ../scripts/windows/wine-ko.sh "$@") > "$log" 2>&1 || true
  if ! grep -q '^[0-9a-f]*:err:' "$log"; then
    (cd build-win && WINEDEBUG=$WINE_ERRORS,+loaddll timeout 300 ../scripts/windows/wine-ko.sh "$@") > "$log" 2>&1 || true
  fi
  printf '== the same under WINEDEBUG=%s (last lines):\n' "$WINE_ERRORS" >&2
  if [ -s "$log" ]; then show_log "$log" 60; else echo '   | (nothing, not even from Wine)' >&2; fi
}

# Qt Test's own counts, per program and in all (ctest counts programs only), from the output ctest
# kept of every test; a program that printed no report at all is named.
qt_test_counts() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { if (name != "" && !seen) { silent++; printf "   %-28s no Qt Test report\n", name }
                                    name = $3; seen = 0 }
       /^Totals: / { seen = 1; n = $2; f = $4; s = $6; p += n; fl += f; sk += s
                     printf "   %-28s %4d passed, %d failed, %d skipped\n", name, n, f, s }
       END { if (name != "" && !seen) { silent++; printf "   %-28s no Qt Test report\n", name }
             printf "== Windows test functions and rows under Wine: %d passed, %d failed, %d skipped\n", p, fl, sk
             if (silent) printf "== %d test program(s) printed no Qt Test report\n", silent }' "$1"
}

step_test() {
  init_wine
  wine_env
  wine_smoke
  log "running the Windows tests under Wine"
  local status=0 kept=build-win/Testing/windows-tests.log name
  # Side by side, one per core, as on Linux: the tests that share files hold the same locks there.
  ctest --test-dir build-win --output-on-failure -LE qgis -j "$JOBS" || status=$?
  cp build-win/Testing/Temporary/LastTest.log "$kept"
  qt_test_counts "$kept"
  # A failing test program is run once more, alone. Under Wine a child started through a .bat
  # file now and then never runs (cmd.exe answers 9009, "not a command", for a program that is
  # there; seen a few times in dozens of runs, never twice in a row): a program that passes when
  # run again is named as unsteady under Wine, its first output kept above, and does not fail the
  # run. One that fails again fails it, and is run again with Wine's error channel on: its output
  # above may be empty when the program ended before Qt Test could report.
  if [ "$status" -ne 0 ] && [ -f build-win/Testing/Temporary/LastTestsFailed.log ]; then
    local again=$CACHE/wine-errors.log channel names=() failed=() unsteady=()
    while IFS=: read -r _ name; do names+=("$name"); done < build-win/Testing/Temporary/LastTestsFailed.log
    for name in "${names[@]}"; do
      if ctest --test-dir build-win -R "^${name}\$" --output-on-failure > "$again" 2>&1 < /dev/null; then
        unsteady+=("$name")
        continue
      fi
      failed+=("$name")
      for channel in "$WINE_ERRORS" "$WINE_ERRORS,+loaddll"; do
        printf '== %s failed again; run again with WINEDEBUG=%s (last lines):\n' "$name" "$channel" >&2
        WINEDEBUG=$channel ctest --test-dir build-win -R "^${name}\$" --output-on-failure > "$again" 2>&1 < /dev/null || true
        show_log "$again" 80
        # The DLL loads are listed only when the error channel said nothing of Wine's own.
        grep -q '^[0-9a-f]*:err:' "$again" && break
      done
    done
    if [ ${#unsteady[@]} -gt 0 ]; then
      printf '== unsteady under Wine: %s failed once and passed when run again alone (first output above)\n' \
        "${unsteady[*]}" >&2
    fi
    if [ ${#failed[@]} -eq 0 ]; then status=0; fi
  fi
  return $status
}

step_package() {
  log "packaging dist/orvanta-rastrel-win64.zip"
  local stage=build-win/package/orvanta-rastrel
  rm -rf build-win/package; mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats" "$stage/translations" dist
  cp build-win/bin/orvanta-rastrel.exe build-win/bin/rastrel.exe "$stage/"
  cp "$QT_PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$QT_PREFIX/plugins/styles/"*.dll "$stage/styles/"
  cp "$QT_PREFIX/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"
  cp build-win/bin/translations/qtbase_ko.qm "$stage/translations/"
  cp app/about.txt "$stage/"
  cp scripts/windows/사용법.txt "$stage/"
  mingw_runtime_dirs
  # Exactly the DLLs the programs and plugins load, found by following their import tables.
  python3 scripts/windows/dll_closure.py --objdump "$TRIPLE-objdump" \
    --search "$QT_PREFIX/bin" "${MINGW_RUNTIME_DIRS[@]}" --into "$stage" \
    "$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll "$stage"/imageformats/*.dll
  # Debug symbols are no use to users and would double the download.
  find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec "$TRIPLE-strip" --strip-unneeded {} +
  (cd build-win/package && rm -f "$ROOT/dist/orvanta-rastrel-win64.zip" && zip -qr "$ROOT/dist/orvanta-rastrel-win64.zip" orvanta-rastrel)
  unzip -l dist/orvanta-rastrel-win64.zip
}

case "${1:-all}" in
  sqlite) step_sqlite ;;
  build) step_build ;;
  test) step_test ;;
  wine) init_wine ;;
  package) step_package ;;
  all) step_deps; step_sqlite; step_qt; step_build; step_test; step_package ;;
  deps) step_deps ;;
  qt) step_qt ;;
  *) echo "usage: $0 [all|deps|qt|sqlite|build|test|package]" >&2; exit 2 ;;
esac
