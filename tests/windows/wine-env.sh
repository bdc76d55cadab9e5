# Sourced by the Wine helpers: a quiet Wine without a display, without the Mono and Gecko
# installers and without desktop-menu integration, in the prefix the tests made.
: "${WINEPREFIX:?WINEPREFIX must name the test prefix (the windows test preset sets it)}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
