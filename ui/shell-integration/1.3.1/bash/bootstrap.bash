# Velto shell integration for bash: the rc file bash is started with.
#
# It rebuilds what an interactive start would have done (the system and user
# start-up files, when the user allows them), makes the login shell's search
# path the baseline, puts Velto's own directory in front, and loads the
# integration. Everything runs at the top level, never inside a function, so
# that the user's files declare their variables globally.

if [[ -n ${VELTO_SESSION_ID-} && ${VELTO_BASH_BOOTSTRAPPED-} == "$VELTO_SESSION_ID" ]]; then
  return 0
fi
export VELTO_BASH_BOOTSTRAPPED="${VELTO_SESSION_ID:-1}"

# Appends a message to this session's bootstrap log; a failing write is ignored.
_velto_log() {
  [[ -n ${VELTO_LOG_DIR-} && -n ${VELTO_SESSION_ID-} ]] || return 0
  local stamp
  if ((BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 2))); then
    printf -v stamp '%(%Y-%m-%d %H:%M:%S)T' -1
  else
    stamp=$(date '+%Y-%m-%d %H:%M:%S' 2>/dev/null)
  fi
  { printf '[%s] %s\n' "$stamp" "$1" >>"$VELTO_LOG_DIR/shell-bootstrap-$VELTO_SESSION_ID.log"; } 2>/dev/null
  return 0
}

_velto_log "Bash bootstrap started"

# The login shell's search path is the baseline; entries that only this
# process had stay in front of it, in their order, once each.
if [[ -n ${VELTO_LOGIN_PATH-} ]]; then
  _velto_log "Merging VELTO_LOGIN_PATH baseline"
  case $- in
    *f*) _velto_globbing=0 ;;
    *) _velto_globbing=1 ;;
  esac
  set -f
  if [[ -n ${IFS+set} ]]; then _velto_ifs=$IFS; else unset _velto_ifs; fi
  IFS=:
  _velto_kept=
  for _velto_entry in ${PATH-}; do
    [[ -n $_velto_entry ]] || continue
    case ":$VELTO_LOGIN_PATH:" in *":$_velto_entry:"*) continue ;; esac
    case ":$_velto_kept:" in *":$_velto_entry:"*) continue ;; esac
    _velto_kept=${_velto_kept:+$_velto_kept:}$_velto_entry
  done
  if [[ -n ${_velto_ifs+set} ]]; then IFS=$_velto_ifs; else unset IFS; fi
  ((_velto_globbing)) && set +f
  export PATH="${_velto_kept:+$_velto_kept:}$VELTO_LOGIN_PATH"
  unset _velto_globbing _velto_ifs _velto_kept _velto_entry
fi

if [[ ${VELTO_ALLOW_USER_RC-} == 1 ]]; then
  if [[ -f /etc/profile ]]; then
    _velto_log "Loading /etc/profile"
    . /etc/profile
  fi
  if [[ -f ~/.bash_profile ]]; then
    _velto_log "Loading user .bash_profile"
    . ~/.bash_profile
  elif [[ -f ~/.bash_login ]]; then
    _velto_log "Loading user .bash_login"
    . ~/.bash_login
  elif [[ -f ~/.profile ]]; then
    _velto_log "Loading user .profile"
    . ~/.profile
  fi
  # Most systems' /etc/profile reads /etc/bash.bashrc itself.
  _velto_profile_text=
  [[ -r /etc/profile ]] && _velto_profile_text=$(</etc/profile)
  if [[ -f /etc/bash.bashrc && $_velto_profile_text != *bash.bashrc* ]]; then
    unset _velto_profile_text
    _velto_log "Loading /etc/bash.bashrc"
    . /etc/bash.bashrc
  fi
  unset _velto_profile_text
  if [[ -f ~/.bashrc ]]; then
    _velto_log "Loading user .bashrc"
    . ~/.bashrc
  fi
fi

if [[ -n ${VELTO_PATH_PREFIX-} ]]; then
  _velto_log "Applying PATH prefix: $VELTO_PATH_PREFIX"
  export PATH="$VELTO_PATH_PREFIX:${PATH-}"
fi

if [[ -n ${VELTO_CLI_PATH-} ]] && ! command -v velto >/dev/null 2>&1; then
  _velto_log "Installing velto function for $VELTO_CLI_PATH"
  velto() { "$VELTO_CLI_PATH" "$@"; }
fi

if [[ -n ${VELTO_INTEGRATION_ROOT-} ]]; then
  if [[ -f $VELTO_INTEGRATION_ROOT/bash/integration.bash ]]; then
    _velto_log "Loading integration script"
    # The integration chains onto the user's DEBUG trap, which only code at
    # the top level can read.
    _velto_debug_trap=$(trap -p DEBUG)
    . "$VELTO_INTEGRATION_ROOT/bash/integration.bash"
  else
    _velto_log "WARNING: Integration script not found: $VELTO_INTEGRATION_ROOT/bash/integration.bash"
  fi
fi

_velto_log "Bash bootstrap completed"
