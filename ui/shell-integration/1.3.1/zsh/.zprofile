# Velto shell integration for zsh: read by login shells; replays the user's
# own .zprofile from the user's directory.

if [[ ${VELTO_ALLOW_USER_RC-} == 1 && -f ${VELTO_USER_ZDOTDIR:-$HOME}/.zprofile ]]; then
  VELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=${VELTO_USER_ZDOTDIR:-$HOME}
  source "$ZDOTDIR/.zprofile"
  VELTO_USER_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$VELTO_WRAPPER_ZDOTDIR
fi
