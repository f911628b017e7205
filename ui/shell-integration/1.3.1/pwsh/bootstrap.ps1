# Velto shell integration for PowerShell: dot-sourced by the shell's -Command.
#
# It replays the user's profiles (when the user allows them), puts Velto's own
# directory in front of the search path, starts the line editor's listener,
# announces what the integration can do and installs the prompt function that
# reports each finished command and draws the hidden marker line.
#
# Reports are OSC 733 sequences of "key=value;" fields, ended by BEL. Every
# value is encoded so that nothing it carries can end the sequence or add a
# field: a backslash is doubled, a line feed becomes "\n", other control
# characters are dropped, ";" and "|" get a backslash, and so does a ":" right
# before a ";" (so that the text never reads like a drive letter with a
# trailing backslash). A decoder that turns "\n" into a line feed and any
# other backslash pair into its second character gets back the text.

if ($env:VELTO_SESSION_ID -and $env:VELTO_PWSH_BOOTSTRAPPED -eq $env:VELTO_SESSION_ID) { return }
$env:VELTO_PWSH_BOOTSTRAPPED = if ($env:VELTO_SESSION_ID) { $env:VELTO_SESSION_ID } else { '1' }

# Appends a message to this session's bootstrap log; a failing write is ignored.
function global:Write-VeltoLog([string]$Message) {
    if (-not $env:VELTO_LOG_DIR -or -not $env:VELTO_SESSION_ID) { return }
    try {
        $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [Globalization.CultureInfo]::InvariantCulture)
        $file = Join-Path $env:VELTO_LOG_DIR ('shell-bootstrap-' + $env:VELTO_SESSION_ID + '.log')
        [IO.File]::AppendAllText($file, "[$stamp] $Message`n")
    } catch {}
}

# A value encoded for a report (see above).
function global:Sanitize-VeltoCommand([string]$Text) {
    if ($null -eq $Text) { return '' }
    $value = $Text -replace '\\', '\\'
    $value = $value -replace '\n', '\n'
    $value = $value -replace '[\x00-\x1f\x7f-\x9f]', ''
    $value = $value -replace ':(?=;)', '\:'
    $value = $value -replace ';', '\;'
    $value = $value -replace '\|', '\|'
    return $value
}

# One OSC 733 report: the kind, then each key and its encoded value.
function global:Format-VeltoReport([string]$Kind, [object[]]$Fields) {
    $text = [Text.StringBuilder]::new()
    [void]$text.Append([char]27).Append(']733;').Append($Kind).Append(';')
    for ($i = 0; $i + 1 -lt $Fields.Count; $i += 2) {
        [void]$text.Append($Fields[$i]).Append('=').Append((Sanitize-VeltoCommand ([string]$Fields[$i + 1]))).Append(';')
    }
    [void]$text.Append([char]7)
    return $text.ToString()
}

Write-VeltoLog 'PowerShell bootstrap started'

$__veltoIsWindows = $env:OS -eq 'Windows_NT'
$__veltoIsMacOS = (Test-Path variable:IsMacOS) -and $IsMacOS

if ($env:VELTO_ALLOW_USER_RC -eq '1') {
    foreach ($__veltoProfile in @(
            @('AllUsersAllHosts', $PROFILE.AllUsersAllHosts),
            @('AllUsersCurrentHost', $PROFILE.AllUsersCurrentHost),
            @('CurrentUserAllHosts', $PROFILE.CurrentUserAllHosts),
            @('CurrentUserCurrentHost', $PROFILE.CurrentUserCurrentHost))) {
        $__veltoProfilePath = $__veltoProfile[1]
        if ($__veltoProfilePath -and (Test-Path -LiteralPath $__veltoProfilePath -PathType Leaf)) {
            Write-VeltoLog ('Loading ' + $__veltoProfile[0] + ': ' + $__veltoProfilePath)
            # Neither foreach nor try opens a scope: the profile runs at the
            # global level, as PowerShell runs it itself.
            try { . $__veltoProfilePath } catch { $Host.UI.WriteErrorLine($_.ToString()) }
        }
    }
}

if ($env:VELTO_PATH_PREFIX) {
    Write-VeltoLog ('Applying PATH prefix: ' + $env:VELTO_PATH_PREFIX)
    $env:PATH = $env:VELTO_PATH_PREFIX + [IO.Path]::PathSeparator + $env:PATH
}

if ($env:VELTO_CLI_PATH -and -not (Get-Command velto -ErrorAction SilentlyContinue)) {
    Write-VeltoLog ('Installing velto function for ' + $env:VELTO_CLI_PATH)
    function global:velto { & $env:VELTO_CLI_PATH @args }
}

if ($env:VELTO_INTEGRATION_ROOT) {
    $__veltoLineEditor = Join-Path (Join-Path $env:VELTO_INTEGRATION_ROOT 'pwsh') 'line-editor.ps1'
    if (Test-Path -LiteralPath $__veltoLineEditor -PathType Leaf) { . $__veltoLineEditor }
}

$__veltoNative = ''
if ($global:VELTO_PWSH_LINE_EDITOR_READY) {
    $__veltoNative = 'clearLine,clearLineToEnd,clearLineToStart,deletePreviousWord,deleteNextWord,deleteSelection,goToNextWord,goToPreviousWord'
    if ($__veltoIsWindows) { $__veltoNative += ',replaceCurrentInput' }
}
$__veltoOs = if ($__veltoIsWindows) { 'windows' } elseif ($__veltoIsMacOS) { 'macos' } else { 'linux' }
[Console]::Write((Format-VeltoReport 'VELTO:CAPS' @(
            'token', $env:VELTO_SESSION_TOKEN,
            'shell', 'pwsh',
            'os', $__veltoOs,
            'distro', '',
            'shellVersion', $PSVersionTable.PSVersion.ToString(),
            'nativeActions', $__veltoNative,
            'bracketedPaste', 'false')))

$global:VELTO_COUNT = 0
$global:VELTO_LAST_CMD = $null
$global:VELTO_CMD_SEEN = $false
$global:VELTO_LAST_HISTORY_ID = -1
# Errors of the profiles are not the user's first command's.
$global:VELTO_LAST_ERROR = if ($global:Error.Count -gt 0) { $global:Error[0] } else { $null }

if (Get-Command Set-PSReadLineKeyHandler -ErrorAction SilentlyContinue) {
    Set-PSReadLineKeyHandler -Key Enter -ScriptBlock {
        $line = $null
        $cursor = $null
        [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
        if (-not [string]::IsNullOrWhiteSpace($line)) {
            $global:VELTO_LAST_CMD = $line
            $global:VELTO_CMD_SEEN = $true
        }
        [Microsoft.PowerShell.PSConsoleReadLine]::AcceptLine()
    }
}

function global:prompt {
    # The success flag describes the user's command only until the first
    # statement of this function.
    $veltoSuccess = $?
    $veltoNativeCode = $global:LASTEXITCODE
    $veltoNewError = $null
    if ($global:Error.Count -gt 0 -and -not [object]::ReferenceEquals($global:Error[0], $global:VELTO_LAST_ERROR)) {
        $veltoNewError = $global:Error[0]
    }

    $veltoCode = 0
    $veltoExists = 'true'
    if (-not $veltoSuccess) {
        $veltoNative = ($null -eq $veltoNewError) -or
            ($veltoNewError.Exception -and $veltoNewError.Exception.GetType().Name -eq 'NativeCommandExitException')
        if ($veltoNative -and $null -ne $veltoNativeCode -and $veltoNativeCode -ne 0) {
            $veltoCode = $veltoNativeCode
        } else {
            $veltoCode = 1
        }
        if ($veltoNewError -and $veltoNewError.FullyQualifiedErrorId -eq 'CommandNotFoundException') {
            $veltoExists = 'false'
        }
    }
    # Ctrl+C in a console program.
    if ($veltoCode -eq -1073741510 -or $veltoCode -eq 3221225786) { $veltoCode = 0 }

    $global:VELTO_COUNT++
    $veltoLast = Get-History -Count 1
    if (-not $global:VELTO_CMD_SEEN -and $veltoLast -and $veltoLast.Id -ne $global:VELTO_LAST_HISTORY_ID) {
        if (-not [string]::IsNullOrWhiteSpace($veltoLast.CommandLine)) {
            $global:VELTO_LAST_CMD = $veltoLast.CommandLine
            $global:VELTO_CMD_SEEN = $true
        }
    }
    # Remembered also when the Enter key handler saw the command, so that the
    # next empty line does not report this command once more.
    if ($veltoLast) { $global:VELTO_LAST_HISTORY_ID = $veltoLast.Id }

    $veltoCommand = if ($global:VELTO_CMD_SEEN) { $global:VELTO_LAST_CMD } else { '' }
    $veltoUser = if ($env:USERNAME) { $env:USERNAME } elseif ($env:USER) { $env:USER } else { [Environment]::UserName }
    $veltoMachine = if ($env:COMPUTERNAME) { $env:COMPUTERNAME } else { [Environment]::MachineName }
    # The location of a share carries the provider's name in front ("...FileSystem::\\server\share"); the
    # directory is the file system's own path.
    $veltoLocation = $executionContext.SessionState.Path.CurrentLocation
    $veltoDirectory = if ($veltoLocation.Provider.Name -eq 'FileSystem') { $veltoLocation.ProviderPath } else { $veltoLocation.Path }
    [Console]::Write((Format-VeltoReport 'VELTO:PROMPT' @(
                'token', $env:VELTO_SESSION_TOKEN,
                'returnCode', $veltoCode,
                'user', $veltoUser,
                'machine', $veltoMachine,
                'directory', $veltoDirectory,
                'id', $global:VELTO_COUNT,
                'command', $veltoCommand,
                'commandExists', $veltoExists)))

    $global:VELTO_LAST_CMD = $null
    $global:VELTO_CMD_SEEN = $false
    $global:VELTO_LAST_ERROR = if ($global:Error.Count -gt 0) { $global:Error[0] } else { $null }
    $global:LASTEXITCODE = $veltoNativeCode
    $e = [char]27
    return "`n$e[8m^^#$($global:VELTO_COUNT)$e[0m`n"
}

Remove-Variable -Name __veltoIsWindows, __veltoIsMacOS, __veltoProfile, __veltoProfilePath, __veltoLineEditor, __veltoNative, __veltoOs -ErrorAction SilentlyContinue
Write-VeltoLog 'PowerShell bootstrap completed'
