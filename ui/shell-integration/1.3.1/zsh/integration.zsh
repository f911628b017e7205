# Velto shell integration for zsh: the reports to the terminal, the prompt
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

[[ -n ${VELTO_ZSH_INTEGRATION_LOADED-} ]] && return 0
VELTO_ZSH_INTEGRATION_LOADED=1

setopt prompt_subst
autoload -Uz add-zsh-hook is-at-least

typeset -g VELTO_COUNT=0 VELTO_LAST_CMD= VELTO_CMD_SEEN=0 VELTO_PROMPT= VELTO_LE_FD=

# _velto_sanitize_cmd TEXT: sets REPLY to TEXT encoded as a report value.
# Works on bytes, so the two-byte forms of the C1 controls are found exactly
# and nothing else of a UTF-8 text is touched.
_velto_sanitize_cmd() {
  emulate -L zsh
  setopt no_multibyte
  local t=${1-} b='\'
  t=${t//$b/$b$b}
  t=${t//$'\n'/${b}n}
  t=${t//[$'\x00'-$'\x1f'$'\x7f']/}
  t=${t//$'\xc2'[$'\x80'-$'\x9f']/}
  t=${t//:;/$b:;}
  t=${t//;/$b;}
  t=${t//|/$b|}
  REPLY=$t
}

# _velto_report KIND KEY VALUE...: writes one OSC 733 report, ended by ST.
_velto_report() {
  emulate -L zsh
  local out="$1;" REPLY
  shift
  while (( $# >= 2 )); do
    _velto_sanitize_cmd "$2"
    out+="$1=$REPLY;"
    shift 2
  done
  print -rn -- $'\e]733;'"$out"$'\e\\'
}

_velto_preexec() {
  VELTO_LAST_CMD=$1
  VELTO_CMD_SEEN=1
}

_velto_precmd() {
  local velto_status=$?
  emulate -L zsh
  (( VELTO_COUNT++ ))
  local cmd= exists=true
  [[ $VELTO_CMD_SEEN == 1 ]] && cmd=$VELTO_LAST_CMD
  (( velto_status == 127 || velto_status == 126 )) && exists=false
  _velto_report VELTO:PROMPT \
    token "${VELTO_SESSION_TOKEN-}" \
    returnCode "$velto_status" \
    user "${USER-}" \
    machine "${HOST%%.*}" \
    directory "$PWD" \
    id "$VELTO_COUNT" \
    command "$cmd" \
    commandExists "$exists"
  VELTO_CMD_SEEN=0
  VELTO_LAST_CMD=
  VELTO_PROMPT=$'\n%{\e[8m%}^^#'"$VELTO_COUNT"$'%{\e[0m%}\n'
  PROMPT=$VELTO_PROMPT
  RPROMPT=
  RPS1=
  return $velto_status
}

add-zsh-hook preexec _velto_preexec
add-zsh-hook precmd _velto_precmd
# Last, so that it runs after prompt frameworks and its prompt stands.
precmd_functions=(${precmd_functions:#_velto_precmd} _velto_precmd)

# Makes one line-editor message ("action;cursor;autoExecute;text") the line
# being edited.
_velto_le_apply() {
  emulate -L zsh
  local line=$1
  [[ $line == *\;*\;*\;* ]] || return 0
  local action=${line%%;*} rest=${line#*;}
  local cursor=${rest%%;*}
  rest=${rest#*;}
  local text=${rest#*;}
  [[ $action == replaceCurrentInput ]] || return 0
  local decoded= c
  while [[ $text == *\\* ]]; do
    decoded+=${text%%\\*}
    text=${text#*\\}
    c=${text[1]}
    text=${text[2,-1]}
    case $c in
      n) c=$'\n' ;;
      r) c=$'\r' ;;
    esac
    decoded+=$c
  done
  decoded+=$text
  BUFFER=$decoded
  if [[ -n $cursor && $cursor != *[^0-9]* ]] && (( 10#$cursor <= ${#decoded} )); then
    CURSOR=$(( 10#$cursor ))
  else
    CURSOR=${#decoded}
  fi
}

# Reads a message from the fifo when the line editor finds one there. Runs
# only while the line editor reads at the prompt, so a message never reaches
# a running program.
_velto_le_handle() {
  emulate -L zsh
  local line fd=${1:-$VELTO_LE_FD}
  if ! IFS= read -r -u "$fd" line; then
    # A broken fifo is given up rather than polled forever.
    zle -F "$fd" 2>/dev/null
    return 0
  fi
  _velto_le_apply "$line"
  zle -R
}

# The line editor may read the carriage return that the host types behind a
# message before it looks at the fifo; a message still waiting there when the
# line is accepted replaces the line first, so that the line run is the one
# the host sent.
_velto_le_finish() {
  emulate -L zsh
  [[ -n $VELTO_LE_FD ]] || return 0
  local line
  while IFS= read -t 0 -r -u "$VELTO_LE_FD" line; do
    _velto_le_apply "$line"
  done
  return 0
}

_velto_le_setup() {
  emulate -L zsh
  [[ -n ${VELTO_LINE_EDITOR_PIPE-} && -p $VELTO_LINE_EDITOR_PIPE ]] || return 1
  zle -N _velto_le_handle || return 1
  local fd
  # Read and write: the read end never sees the end of the file when the host
  # closes its end after a message, and the open cannot block. Close-on-exec
  # where the system module offers it, so that the commands run here do not
  # hold the fifo open.
  if ! { zmodload zsh/system && sysopen -r -w -o cloexec -u fd "$VELTO_LINE_EDITOR_PIPE" } 2>/dev/null; then
    exec {fd}<>"$VELTO_LINE_EDITOR_PIPE" || return 1
  fi
  if ! is-at-least 5.2; then
    exec {fd}<&-
    return 1
  fi
  zle -F -w $fd _velto_le_handle || { exec {fd}<&-; return 1 }
  VELTO_LE_FD=$fd
  if is-at-least 5.3; then
    autoload -Uz add-zle-hook-widget
    zle -N _velto_le_finish
    add-zle-hook-widget line-finish _velto_le_finish
  fi
  return 0
}

_velto_emit_capabilities() {
  emulate -L zsh
  local os native= paste=false
  # The shell's own name for the system: no uname to start before the first prompt.
  case $OSTYPE in
    linux*) os=linux ;;
    darwin*) os=macos ;;
    *) os=windows ;;
  esac
  _velto_le_setup && native=replaceCurrentInput
  is-at-least 5.1 && paste=true
  _velto_report VELTO:CAPS \
    token "${VELTO_SESSION_TOKEN-}" \
    shell zsh \
    os "$os" \
    distro "${WSL_DISTRO_NAME-}" \
    shellVersion "$ZSH_VERSION" \
    nativeActions "$native" \
    bracketedPaste "$paste"
}

_velto_emit_capabilities
