# Velto shell integration for zsh: zsh reads this file because ZDOTDIR points
# at the integration; it replays the user's own .zshenv from the user's
# directory and notes where that file left ZDOTDIR.

: ${VELTO_USER_ZDOTDIR:=$HOME}
if [[ ${VELTO_ALLOW_USER_RC-} == 1 && -f $VELTO_USER_ZDOTDIR/.zshenv ]]; then
  VELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$VELTO_USER_ZDOTDIR
  source "$VELTO_USER_ZDOTDIR/.zshenv"
  VELTO_USER_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$VELTO_WRAPPER_ZDOTDIR
fi
