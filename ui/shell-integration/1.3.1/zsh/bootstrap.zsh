# Velto shell integration for zsh: the .zshrc of the integration's ZDOTDIR.
#
# zsh has read the system files itself; this file replays the user's own
# (when the user allows them), makes the login shell's search path the
# baseline, puts Velto's own directory in front and loads the integration.
# Then ZDOTDIR goes back to the user's directory, so that a login shell reads
# the user's .zlogin and shells started from here find the user's files. The
# user's files are sourced at the top level, never inside a function, so that
# their declarations stay global.

if [[ -n ${VELTO_SESSION_ID-} && ${VELTO_ZSH_BOOTSTRAPPED-} == "$VELTO_SESSION_ID" ]]; then
  return 0
fi
export VELTO_ZSH_BOOTSTRAPPED="${VELTO_SESSION_ID:-1}"

# Appends a message to this session's bootstrap log; a failing write is ignored.
_velto_log() {
  emulate -L zsh
  [[ -n ${VELTO_LOG_DIR-} && -n ${VELTO_SESSION_ID-} ]] || return 0
  local stamp=${(%):-%D{%Y-%m-%d %H:%M:%S}}
  { print -r -- "[$stamp] $1" >>"$VELTO_LOG_DIR/shell-bootstrap-$VELTO_SESSION_ID.log" } 2>/dev/null
  return 0
}

_velto_log "Zsh bootstrap started"

# The login shell's search path is the baseline; entries that only this
# process had stay in front of it, in their order, once each.
if [[ -n ${VELTO_LOGIN_PATH-} ]]; then
  _velto_log "Merging VELTO_LOGIN_PATH baseline"
  () {
    emulate -L zsh
    local entry kept=
    for entry in "${(@s.:.)PATH}"; do
      [[ -n $entry ]] || continue
      [[ ":$VELTO_LOGIN_PATH:" == *":$entry:"* ]] && continue
      [[ ":$kept:" == *":$entry:"* ]] && continue
      kept=${kept:+$kept:}$entry
    done
    export PATH="${kept:+$kept:}$VELTO_LOGIN_PATH"
  }
fi

: ${VELTO_USER_ZDOTDIR:=$HOME}

if [[ ${VELTO_ALLOW_USER_RC-} == 1 && ! -o login && -f $VELTO_USER_ZDOTDIR/.zprofile ]]; then
  _velto_log "Loading user .zprofile (non-login shell)"
  VELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$VELTO_USER_ZDOTDIR
  source "$VELTO_USER_ZDOTDIR/.zprofile"
  VELTO_USER_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$VELTO_WRAPPER_ZDOTDIR
fi

if [[ ${VELTO_ALLOW_USER_RC-} == 1 && -f $VELTO_USER_ZDOTDIR/.zshrc ]]; then
  _velto_log "Loading user .zshrc"
  VELTO_WRAPPER_ZDOTDIR=$ZDOTDIR
  ZDOTDIR=$VELTO_USER_ZDOTDIR
  source "$VELTO_USER_ZDOTDIR/.zshrc"
  VELTO_USER_ZDOTDIR=${ZDOTDIR:-$HOME}
  ZDOTDIR=$VELTO_WRAPPER_ZDOTDIR
fi

if [[ -n ${VELTO_PATH_PREFIX-} ]]; then
  _velto_log "Applying PATH prefix: $VELTO_PATH_PREFIX"
  export PATH="$VELTO_PATH_PREFIX:${PATH-}"
fi

if [[ -n ${VELTO_CLI_PATH-} ]] && ! whence velto >/dev/null 2>&1; then
  _velto_log "Installing velto function for $VELTO_CLI_PATH"
  velto() { "$VELTO_CLI_PATH" "$@" }
fi

if [[ -n ${VELTO_INTEGRATION_ROOT-} ]]; then
  if [[ -f $VELTO_INTEGRATION_ROOT/zsh/integration.zsh ]]; then
    _velto_log "Loading integration script"
    source "$VELTO_INTEGRATION_ROOT/zsh/integration.zsh"
  else
    _velto_log "WARNING: Integration script not found: $VELTO_INTEGRATION_ROOT/zsh/integration.zsh"
  fi
fi

if [[ ${VELTO_ALLOW_USER_RC-} == 1 ]]; then
  if [[ -n $VELTO_USER_ZDOTDIR && $VELTO_USER_ZDOTDIR != "$HOME" ]]; then
    export ZDOTDIR=$VELTO_USER_ZDOTDIR
  else
    unset ZDOTDIR
  fi
  # A history file that the system files put below the integration belongs
  # with the user's files.
  if [[ -n ${HISTFILE-} && -n ${VELTO_INTEGRATION_ROOT-} && $HISTFILE == "$VELTO_INTEGRATION_ROOT"/* ]]; then
    HISTFILE=${ZDOTDIR:-$HOME}/${HISTFILE:t}
  fi
  if [[ ! -o login && -f ${ZDOTDIR:-$HOME}/.zlogin ]]; then
    _velto_log "Loading user .zlogin (non-login shell)"
    source "${ZDOTDIR:-$HOME}/.zlogin"
  fi
fi

_velto_log "Zsh bootstrap completed"
