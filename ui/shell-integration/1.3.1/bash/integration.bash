# Velto shell integration for bash: the reports to the terminal, the prompt
# marker and the line editor's channel. Sourced once per shell by the
# bootstrap, after the user's start-up files.
#
# Reports are OSC 733 sequences of "key=value;" fields. Every value is encoded
# so that nothing it carries can end the sequence or add a field: a backslash
# is doubled, a line feed becomes "\n", other control characters are dropped,
# ";" and "|" get a backslash, and so does a ":" right before a ";" (so that
# the text never reads like a drive letter with a trailing backslash). A
# decoder that turns "\n" into a line feed and any other backslash pair into
# its second character gets back the text.

[[ -n ${VELTO_BASH_INTEGRATION_LOADED-} ]] && return 0
export VELTO_BASH_INTEGRATION_LOADED=1

VELTO_COUNT=0
VELTO_LAST_CMD=
VELTO_CMD_SEEN=0
VELTO_AT_PROMPT=0
VELTO_HISTORY_NEXT=

# _velto_sanitize_cmd NAME TEXT: sets NAME to TEXT encoded as a report value.
# Works on bytes (C locale), so the two-byte forms of the C1 controls are
# found exactly and nothing else of a UTF-8 text is touched.
_velto_sanitize_cmd() {
  local LC_ALL=C
  local _velto_t=${2-} _velto_b='\'
  _velto_t=${_velto_t//"$_velto_b"/"$_velto_b$_velto_b"}
  _velto_t=${_velto_t//$'\n'/"${_velto_b}n"}
  _velto_t=${_velto_t//[$'\001'-$'\037'$'\177']/}
  _velto_t=${_velto_t//$'\302'[$'\200'-$'\237']/}
  _velto_t=${_velto_t//:;/"$_velto_b:;"}
  _velto_t=${_velto_t//;/"$_velto_b;"}
  _velto_t=${_velto_t//|/"$_velto_b|"}
  printf -v "$1" '%s' "$_velto_t"
}

# _velto_report KIND KEY VALUE...: writes one OSC 733 report, ended by ST.
_velto_report() {
  local _velto_out="$1;" _velto_v
  shift
  while (($# >= 2)); do
    _velto_sanitize_cmd _velto_v "$2"
    _velto_out+="$1=$_velto_v;"
    shift 2
  done
  printf '\033]733;%s\033\\' "$_velto_out"
}

# With a preexec framework in place (its list of functions), the command line
# comes from there.
_velto_preexec_bp() {
  VELTO_LAST_CMD=${1-}
  VELTO_CMD_SEEN=1
}

# Runs from the DEBUG trap before every simple command; only the first one
# after a prompt does any work.
_velto_preexec() {
  [[ $VELTO_AT_PROMPT == 1 ]] || return 0
  # A prompt substitution, a completion function or a key binding's handler
  # is not the user's command.
  [[ $BASH_SUBSHELL == 0 && -z ${COMP_LINE+set} && -z ${READLINE_LINE+set} ]] || return 0
  VELTO_AT_PROMPT=0
  local _velto_entry _velto_number _velto_text
  _velto_entry=$(HISTTIMEFORMAT= builtin history 1)
  _velto_entry=${_velto_entry#"${_velto_entry%%[![:space:]]*}"}
  _velto_number=${_velto_entry%%[!0-9]*}
  _velto_text=${_velto_entry#"$_velto_number"}
  _velto_text=${_velto_text#[ *]}
  _velto_text=${_velto_text# }
  if [[ $BASH_COMMAND == _velto_precmd ]]; then
    # No simple command ran at the top level: an empty line, Ctrl-C, or a
    # line that is one subshell (which the history did record).
    [[ -n $_velto_number && $_velto_number == "$VELTO_HISTORY_NEXT" ]] || return 0
    VELTO_LAST_CMD=$_velto_text
  elif [[ -n $_velto_number && $_velto_number == "$VELTO_HISTORY_NEXT" ]]; then
    VELTO_LAST_CMD=$_velto_text
  elif [[ -n $_velto_text && $_velto_text == "$BASH_COMMAND"* ]]; then
    # A repeat that the history left out (ignoredups).
    VELTO_LAST_CMD=$_velto_text
  else
    # The line was not recorded (history off, ignorespace, HISTIGNORE).
    VELTO_LAST_CMD=$BASH_COMMAND
  fi
  VELTO_CMD_SEEN=1
  return 0
}

# Returns its argument, so that a trap can put the user's status back without
# forking a subshell.
_velto_restore_ec() {
  return "${1-0}"
}

if declare -p preexec_functions >/dev/null 2>&1; then
  preexec_functions+=(_velto_preexec_bp)
else
  # A sourced file does not see the DEBUG trap (bash lifts it while the file
  # runs): the bootstrap read it at the top level, into _velto_debug_trap.
  _velto_trap=${_velto_debug_trap-}
  if [[ -n $_velto_trap ]]; then
    # "trap -- 'code' DEBUG": the quoted code is read back by the shell
    # itself, so the user's quoting stays intact.
    _velto_trap=${_velto_trap#trap -- }
    _velto_trap=${_velto_trap% DEBUG}
    eval "_velto_trap=$_velto_trap"
    trap '_velto_ec=$?; _velto_preexec; _velto_restore_ec "$_velto_ec"; '"$_velto_trap" DEBUG
  else
    trap '_velto_preexec' DEBUG
  fi
  unset _velto_trap _velto_debug_trap
fi

_velto_precmd() {
  local _velto_status=$?
  VELTO_COUNT=$((VELTO_COUNT + 1))
  local _velto_cmd= _velto_exists=true _velto_user=${USER:-${USERNAME-}}
  [[ $VELTO_CMD_SEEN == 1 ]] && _velto_cmd=$VELTO_LAST_CMD
  [[ -n $_velto_user ]] || _velto_user=$(whoami 2>/dev/null)
  ((_velto_status == 127 || _velto_status == 126)) && _velto_exists=false
  _velto_report VELTO:PROMPT \
    token "${VELTO_SESSION_TOKEN-}" \
    returnCode "$_velto_status" \
    user "$_velto_user" \
    machine "${HOSTNAME%%.*}" \
    directory "$PWD" \
    id "$VELTO_COUNT" \
    command "$_velto_cmd" \
    commandExists "$_velto_exists"
  VELTO_CMD_SEEN=0
  VELTO_LAST_CMD=
  VELTO_PS1=$'\n\\[\033[8m\\]^^#'"$VELTO_COUNT"$'\\[\033[0m\\]\n'
  return "$_velto_status"
}

# Last in PROMPT_COMMAND: prompt frameworks that rewrite the prompt on every
# cycle do not take the marker away.
_velto_reassert_ps1() {
  local _velto_status=$?
  PS1=$VELTO_PS1
  VELTO_HISTORY_NEXT=$HISTCMD
  VELTO_AT_PROMPT=1
  return "$_velto_status"
}

# The user's entries keep their place between ours. A text is joined with line
# feeds rather than ";", so that an entry ending in ";", "&" or a comment
# still parses.
if [[ $(declare -p PROMPT_COMMAND 2>/dev/null) == "declare -a"* ]]; then
  PROMPT_COMMAND=(_velto_precmd "${PROMPT_COMMAND[@]}" _velto_reassert_ps1)
else
  PROMPT_COMMAND="_velto_precmd${PROMPT_COMMAND:+$'\n'$PROMPT_COMMAND}"$'\n'"_velto_reassert_ps1"
fi

VELTO_PS1=$'\n\\[\033[8m\\]^^#'"$VELTO_COUNT"$'\\[\033[0m\\]\n'
PS1=$VELTO_PS1

# Replaces the line being edited with what the host put into the payload
# file; bound to the key sequence the host types after writing it.
_velto_le_apply() {
  local _velto_line
  IFS= read -r _velto_line <"$VELTO_LINE_EDITOR_FILE" 2>/dev/null || return 0
  [[ -n $_velto_line ]] || return 0
  # A stray second trigger finds nothing to replay.
  : 2>/dev/null >"$VELTO_LINE_EDITOR_FILE"
  [[ $_velto_line == *\;*\;*\;* ]] || return 0
  local _velto_action=${_velto_line%%;*} _velto_rest=${_velto_line#*;}
  local _velto_cursor=${_velto_rest%%;*}
  _velto_rest=${_velto_rest#*;}
  local _velto_text=${_velto_rest#*;}
  [[ $_velto_action == replaceCurrentInput ]] || return 0
  local _velto_decoded= _velto_c
  while [[ $_velto_text == *\\* ]]; do
    _velto_decoded+=${_velto_text%%\\*}
    _velto_text=${_velto_text#*\\}
    _velto_c=${_velto_text:0:1}
    _velto_text=${_velto_text:1}
    case $_velto_c in
      n) _velto_c=$'\n' ;;
      r) _velto_c=$'\r' ;;
    esac
    _velto_decoded+=$_velto_c
  done
  _velto_decoded+=$_velto_text
  READLINE_LINE=$_velto_decoded
  if [[ -n $_velto_cursor && $_velto_cursor != *[!0-9]* ]] && ((10#$_velto_cursor <= ${#_velto_decoded})); then
    READLINE_POINT=$((10#$_velto_cursor))
  else
    READLINE_POINT=${#_velto_decoded}
  fi
}

_velto_le_setup() {
  [[ -n ${VELTO_LINE_EDITOR_FILE-} ]] || return 1
  ((BASH_VERSINFO[0] >= 4)) || return 1
  bind -m emacs -x '"\e[5005~": _velto_le_apply' 2>/dev/null || return 1
  bind -m vi-insert -x '"\e[5005~": _velto_le_apply' 2>/dev/null
  bind -m vi-command -x '"\e[5005~": _velto_le_apply' 2>/dev/null
  return 0
}

_velto_emit_capabilities() {
  local _velto_os _velto_native= _velto_paste=false _velto_degraded=
  # The shell's own name for the system: no uname to start before the first prompt.
  case $OSTYPE in
    linux*) _velto_os=linux ;;
    darwin*) _velto_os=macos ;;
    *) _velto_os=windows ;;
  esac
  _velto_le_setup && _velto_native=replaceCurrentInput
  [[ $(bind -v 2>/dev/null) == *"set enable-bracketed-paste on"* ]] && _velto_paste=true
  ((BASH_VERSINFO[0] < 4)) && _velto_degraded=bash-version
  _velto_report VELTO:CAPS \
    token "${VELTO_SESSION_TOKEN-}" \
    shell bash \
    os "$_velto_os" \
    distro "${WSL_DISTRO_NAME-}" \
    shellVersion "${BASH_VERSINFO[0]}.${BASH_VERSINFO[1]}" \
    nativeActions "$_velto_native" \
    bracketedPaste "$_velto_paste" \
    degraded "$_velto_degraded"
}

_velto_emit_capabilities
