# Velto shell integration for PowerShell: the line editor's listener.
#
# A named pipe, served by a runspace of its own, takes one JSON object per
# line ({"action", "payload"}) and performs the action on the line being
# edited. The terminal host of a Linux machine gives PowerShell no such
# channel, so the listener comes up on Windows only; elsewhere the session
# announces no native actions and the application keeps to key strokes.

if ($global:VELTO_PWSH_LINE_EDITOR_INITIALIZED) { return }
$global:VELTO_PWSH_LINE_EDITOR_INITIALIZED = $true

$__veltoListenerScript = {
    param([string]$PipeName)

    # Waits for a task in steps of 200 ms: the engine can stop a script only
    # while it runs script code, and one long native wait would keep the
    # shell's process alive after "exit".
    function Wait-VeltoTask($Task) {
        while (-not $Task.Wait(200)) {}
    }

    function Invoke-VeltoDeleteSelection($Payload) {
        if ($null -eq $Payload) { return }
        $line = $null
        $cursor = $null
        [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
        $start = [int]$Payload.start
        $length = [int]$Payload.length
        if ($length -le 0 -or $start -lt 0 -or $start -ge $line.Length) { return }
        $length = [Math]::Min($length, $line.Length - $start)
        [Microsoft.PowerShell.PSConsoleReadLine]::Replace($start, $length, '')
    }

    function Send-VeltoAcceptLineKeystroke {
        if ($env:OS -eq 'Windows_NT' -and ('Velto.NativeInput' -as [type])) {
            [void][Velto.NativeInput]::SendEnter()
        }
    }

    function Invoke-VeltoReplaceCurrentInput($Payload) {
        if ($null -eq $Payload) { return }
        $text = if ($null -ne $Payload.text) { [string]$Payload.text } else { '' }
        $line = $null
        $cursor = $null
        [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
        [Microsoft.PowerShell.PSConsoleReadLine]::Replace(0, $line.Length, $text)
        $target = $text.Length
        if ($null -ne $Payload.cursorIndex) {
            $target = [Math]::Max(0, [Math]::Min([int]$Payload.cursorIndex, $text.Length))
        }
        [Microsoft.PowerShell.PSConsoleReadLine]::EndOfLine()
        for ($i = $text.Length; $i -gt $target; $i--) {
            [Microsoft.PowerShell.PSConsoleReadLine]::BackwardChar()
        }
        if ($Payload.autoExecute -eq $true) { Send-VeltoAcceptLineKeystroke }
    }

    function Invoke-VeltoLineEditorAction([string]$Action, $Payload) {
        $line = $null
        $cursor = $null
        switch -CaseSensitive ($Action) {
            'clearLine' {
                [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
                [Microsoft.PowerShell.PSConsoleReadLine]::Replace(0, $line.Length, '')
            }
            'clearLineToEnd' {
                [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
                if ($cursor -lt $line.Length) {
                    [Microsoft.PowerShell.PSConsoleReadLine]::Replace($cursor, $line.Length - $cursor, '')
                }
            }
            'clearLineToStart' {
                [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$cursor)
                if ($cursor -gt 0) { [Microsoft.PowerShell.PSConsoleReadLine]::Replace(0, $cursor, '') }
                [Microsoft.PowerShell.PSConsoleReadLine]::BeginningOfLine()
            }
            'deletePreviousWord' { [Microsoft.PowerShell.PSConsoleReadLine]::BackwardDeleteWord() }
            'deleteNextWord' { [Microsoft.PowerShell.PSConsoleReadLine]::DeleteWord() }
            'deleteSelection' { Invoke-VeltoDeleteSelection $Payload }
            'goToNextWord' { [Microsoft.PowerShell.PSConsoleReadLine]::NextWord() }
            'goToPreviousWord' { [Microsoft.PowerShell.PSConsoleReadLine]::BackwardWord() }
            'replaceCurrentInput' { Invoke-VeltoReplaceCurrentInput $Payload }
            default {}
        }
    }

    while ($true) {
        $server = $null
        $reader = $null
        try {
            $server = [IO.Pipes.NamedPipeServerStream]::new($PipeName, [IO.Pipes.PipeDirection]::In, 1,
                [IO.Pipes.PipeTransmissionMode]::Byte, [IO.Pipes.PipeOptions]::Asynchronous)
            Wait-VeltoTask $server.WaitForConnectionAsync()
            $reader = [IO.StreamReader]::new($server)
            while ($true) {
                $read = $reader.ReadLineAsync()
                Wait-VeltoTask $read
                $text = $read.Result
                if ($null -eq $text) { break }
                if ([string]::IsNullOrWhiteSpace($text)) { continue }
                $message = $null
                try { $message = $text | ConvertFrom-Json -ErrorAction Stop } catch { $message = $null }
                if ($message -is [string]) {
                    Invoke-VeltoLineEditorAction $message $null
                } elseif ($null -ne $message -and $null -ne $message.action) {
                    Invoke-VeltoLineEditorAction ([string]$message.action) $message.payload
                } else {
                    # Not JSON: the line names an action without payload.
                    Invoke-VeltoLineEditorAction $text.Trim() $null
                }
            }
        } catch {
            # The connection ends; the next one is awaited.
        } finally {
            if ($reader) { $reader.Dispose() }
            if ($server) { $server.Dispose() }
        }
    }
}

function Start-VeltoLineEditorPipeListener {
    if ($env:OS -ne 'Windows_NT') { return $false }
    if (-not $env:VELTO_LINE_EDITOR_PIPE_NAME) { return $false }
    if (-not (Get-Module -ListAvailable -Name PSReadLine)) { return $false }
    try {
        Import-Module PSReadLine -ErrorAction Stop
        if (-not ('Velto.NativeInput' -as [type])) {
            Add-Type -ErrorAction Stop -TypeDefinition @'
using System;
using System.Runtime.InteropServices;

namespace Velto {
    public static class NativeInput {
        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        private struct KeyEventRecord {
            public int KeyDown;
            public ushort RepeatCount;
            public ushort VirtualKeyCode;
            public ushort VirtualScanCode;
            public char UnicodeChar;
            public uint ControlKeyState;
        }

        [StructLayout(LayoutKind.Explicit, CharSet = CharSet.Unicode)]
        private struct InputRecord {
            [FieldOffset(0)] public ushort EventType;
            [FieldOffset(4)] public KeyEventRecord KeyEvent;
        }

        [DllImport("kernel32.dll", SetLastError = true)]
        private static extern IntPtr GetStdHandle(int handle);

        [DllImport("kernel32.dll", SetLastError = true, CharSet = CharSet.Unicode)]
        private static extern bool WriteConsoleInputW(IntPtr input, InputRecord[] records, uint count, out uint written);

        // An Enter key press and release, as if typed.
        public static bool SendEnter() {
            var records = new InputRecord[2];
            for (int i = 0; i < 2; i++) {
                records[i].EventType = 1;
                records[i].KeyEvent.KeyDown = i == 0 ? 1 : 0;
                records[i].KeyEvent.RepeatCount = 1;
                records[i].KeyEvent.VirtualKeyCode = 0x0D;
                records[i].KeyEvent.VirtualScanCode = 0x1C;
                records[i].KeyEvent.UnicodeChar = '\r';
            }
            uint written;
            return WriteConsoleInputW(GetStdHandle(-10), records, 2, out written) && written == 2;
        }
    }
}
'@
        }
        $runspace = [RunspaceFactory]::CreateRunspace()
        $runspace.Open()
        $shell = [PowerShell]::Create()
        $shell.Runspace = $runspace
        [void]$shell.AddScript($__veltoListenerScript.ToString()).AddArgument($env:VELTO_LINE_EDITOR_PIPE_NAME)
        $global:VELTO_PWSH_LINE_EDITOR_LISTENER = [pscustomobject]@{ Shell = $shell; Handle = $shell.BeginInvoke() }
        return $true
    } catch {
        return $false
    }
}

if (Start-VeltoLineEditorPipeListener) {
    $global:VELTO_PWSH_LINE_EDITOR_READY = $true
}
Remove-Variable -Name __veltoListenerScript -ErrorAction SilentlyContinue
