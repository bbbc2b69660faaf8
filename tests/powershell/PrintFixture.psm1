# Stand-ins for the Windows print cmdlets. Printers and queues come from the JSON fixture file that
# $env:CORVANTA_PRINT_FIXTURE names:
#   {
#     "preamble": "text written before the objects (optional)",
#     "printers": [ { "Name": "Office", "PrinterStatus": 0, "WorkOffline": false }, ... ],
#     "queues":   { "Office": [ { "ID": 3, "JobStatus": "Printing" } ] }
#   }
# Values are passed through as the fixture gives them, so a test can hand the agent the odd shapes
# real drivers produce (a missing Name, a status written as 4.0 or "4").
#
# Printing. The fixture's optional "print" object drives the print verb and the queue:
#   "print": { "verb": "succeed" | "fail" | "hang",   how Start-Process -Verb PrintTo behaves
#                                                    (hang: prints, but its program never exits)
#              "statuses": ["Spooling", "Printing"],   what each new job shows, one status per read
#              "firstJobId": 100,                       the ID of the first printed job
#              "pagesPrinted": 0,                       each new job's PagesPrinted
#              "foreignJob": "Report.xlsx",             another program's job, spooled just before
#                                                       each of ours (it stays, "Printing")
#              "readsBeforeFailing": 2,                 Get-PrintJob answers this many times, then
#                                                       fails with "Access was denied" (exit 1)
#              "removeFails": false,                    Remove-PrintJob fails with "Access was denied"
#              "dieOnce": false,                        the first Get-PrintJob ends its PowerShell
#                                                       (exit 9) before answering; later ones answer
#              "waitTimeoutSec": 1 }                    caps Wait-Process -Timeout (for "hang")
# A print adds a job to the printer's queue, its DocumentName the printed file's name; every
# Get-PrintJob read shows a job's current status
# and moves it to the next one, and a printed job leaves the queue after its last status was read
# (no statuses: the job leaves at once and is never seen). Jobs listed in "queues" never change.
# The queue lives in "{fixture}.state.json" so it persists across PowerShell processes, guarded by
# an exclusive lock on "{fixture}.lock". Other programs (the SumatraPDF and Edge stand-ins) print by
# dropping a file holding the printer name (and on a second line the printed file) into the folder
# "{fixture}.spool". Each print is also recorded as a line in "{fixture}.log":
# "verb<TAB>{printer}<TAB>{path}"; each removal as "remove<TAB>{printer}<TAB>{id}".

function Read-PrintFixture {
    $path = $env:CORVANTA_PRINT_FIXTURE
    if (-not $path -or -not (Test-Path -LiteralPath $path)) { return $null }
    return Get-Content -Raw -LiteralPath $path | ConvertFrom-Json
}

function Get-Printer {
    [CmdletBinding()]
    param([string]$Name)
    $fixture = Read-PrintFixture
    if ($null -eq $fixture) { return }
    if ($fixture.preamble) { Write-Host $fixture.preamble }
    foreach ($entry in @($fixture.printers)) {
        if ($null -eq $entry) { continue }
        if ($Name -and $entry.Name -ne $Name) { continue }
        $printer = [ordered]@{}
        foreach ($property in $entry.PSObject.Properties) { $printer[$property.Name] = $property.Value }
        [pscustomobject]$printer
    }
}

function Get-FixturePrintSettings {
    $fixture = Read-PrintFixture
    $settings = @{ verb = 'succeed'; statuses = @('Printing'); firstJobId = 100; waitTimeoutSec = $null; pagesPrinted = 0
                   foreignJob = $null; readsBeforeFailing = $null; removeFails = $false; dieOnce = $false }
    if ($null -ne $fixture -and $null -ne $fixture.print) {
        foreach ($property in $fixture.print.PSObject.Properties) { $settings[$property.Name] = $property.Value }
    }
    return $settings
}

function Write-PrintLog([string]$line) {
    [System.IO.File]::AppendAllText("$($env:CORVANTA_PRINT_FIXTURE).log", "$line`n")
}

# Runs $Action with the queue state (a hashtable: queues, nextId) under the exclusive lock, after
# taking in what other programs spooled, and saves the state afterwards.
function Use-PrintQueue([scriptblock]$Action) {
    $base = $env:CORVANTA_PRINT_FIXTURE
    $lock = $null
    # .NET takes FileShare.None on Linux as an exclusive advisory lock, so concurrent PowerShell
    # processes update the state one at a time.
    for ($try = 0; $null -eq $lock; $try++) {
        try { $lock = [System.IO.File]::Open("$base.lock", 'OpenOrCreate', 'ReadWrite', 'None') }
        catch { if ($try -gt 1500) { throw }; Start-Sleep -Milliseconds 20 }
    }
    try {
        $statePath = "$base.state.json"
        $settings = Get-FixturePrintSettings
        if (Test-Path -LiteralPath $statePath) {
            $state = Get-Content -Raw -LiteralPath $statePath | ConvertFrom-Json -AsHashtable
        } else {
            $state = @{ nextId = [int]$settings.firstJobId; queues = @{}; reads = 0 }
            $fixture = Read-PrintFixture
            if ($null -ne $fixture -and $null -ne $fixture.queues) {
                foreach ($queue in $fixture.queues.PSObject.Properties) {
                    $state.queues[$queue.Name] = @(@($queue.Value) | Where-Object { $null -ne $_ } |
                        ForEach-Object { @{ ID = $_.ID; DocumentName = $_.DocumentName; JobStatus = $_.JobStatus;
                                            PagesPrinted = 0; Remaining = @(); Leaves = $false } })
                }
            }
        }
        if (Test-Path -LiteralPath "$base.spool") {
            foreach ($file in Get-ChildItem -LiteralPath "$base.spool" -Filter '*.job' -File | Sort-Object Name) {
                $lines = [System.IO.File]::ReadAllText($file.FullName) -split "`n"
                $document = if ($lines.Count -gt 1) { $lines[1] } else { '' }
                Add-PrintedJob $state $settings $lines[0] $document
                Remove-Item -LiteralPath $file.FullName
            }
        }
        $result = & $Action $state $settings
        $state | ConvertTo-Json -Depth 10 | Set-Content -LiteralPath $statePath
        return , $result
    } finally {
        $lock.Dispose()
    }
}

function Find-QueueName($state, [string]$printer) {
    return @($state.queues.Keys) | Where-Object { $_ -ceq $printer } | Select-Object -First 1
}

function Add-PrintedJob($state, $settings, [string]$printer, [string]$document) {
    $statuses = @($settings.statuses)
    if ($statuses.Count -eq 0) { return }  # printed at once; the queue never shows it
    $name = Find-QueueName $state $printer
    if ($null -eq $name) { $name = $printer; $state.queues[$name] = @() }
    if ($settings.foreignJob) {
        $foreign = [int]$state.nextId
        $state.nextId = $foreign + 1
        $state.queues[$name] = @($state.queues[$name]) + @(@{ ID = $foreign; DocumentName = [string]$settings.foreignJob
            JobStatus = 'Printing'; PagesPrinted = 0; Remaining = @(); Leaves = $false })
    }
    $title = if ($document) { [System.IO.Path]::GetFileName(($document -replace '\\', '/')) } else { '' }
    $id = [int]$state.nextId
    $state.nextId = $id + 1
    $rest = @()
    if ($statuses.Count -gt 1) { $rest = @($statuses[1..($statuses.Count - 1)]) }
    $state.queues[$name] = @($state.queues[$name]) + @(@{ ID = $id; DocumentName = $title; JobStatus = $statuses[0]
        PagesPrinted = [int]$settings.pagesPrinted; Remaining = $rest; Leaves = $true })
}

function Get-PrintJob {
    [CmdletBinding()]
    param([Parameter(Mandatory = $true)][string]$PrinterName, [int]$ID = -2147483648)
    $byId = $PSBoundParameters.ContainsKey('ID')
    if ((Get-FixturePrintSettings).dieOnce -and -not (Test-Path -LiteralPath "$($env:CORVANTA_PRINT_FIXTURE).died")) {
        [System.IO.File]::WriteAllText("$($env:CORVANTA_PRINT_FIXTURE).died", '')
        [Environment]::Exit(9)
    }
    $shown = Use-PrintQueue {
        param($state, $settings)
        if ($null -ne $settings.readsBeforeFailing) {
            $state.reads = [int]$state.reads + 1
            if ($state.reads -gt [int]$settings.readsBeforeFailing) { return , 'denied' }
        }
        $name = Find-QueueName $state $PrinterName
        if ($null -eq $name) { return , $null }
        $shown = [System.Collections.Generic.List[object]]::new()
        $kept = @()
        foreach ($job in @($state.queues[$name])) {
            if ($null -eq $job) { continue }
            if ($byId -and $job.ID -ne $ID) { $kept += , $job; continue }
            $shown.Add([pscustomobject]@{ ID = $job.ID; DocumentName = $job.DocumentName; JobStatus = $job.JobStatus
                PagesPrinted = $job.PagesPrinted; PrinterName = $PrinterName })
            if (-not $job.Leaves) { $kept += , $job; continue }
            $remaining = @($job.Remaining)
            if ($remaining.Count -eq 0) { continue }  # its last status was read: the job leaves
            $job.JobStatus = $remaining[0]
            $job.Remaining = @($remaining | Select-Object -Skip 1)
            $kept += , $job
        }
        $state.queues[$name] = $kept
        return , $shown
    }
    if ($null -eq $shown) {
        Write-Error "The specified printer was not found." -Category ObjectNotFound
        return
    }
    # As the real cmdlet when the spooler refuses: the command ends, and PowerShell with status 1.
    if ($shown -is [string]) { throw "Access was denied." }
    $shown
    if ($byId -and $shown.Count -eq 0) {
        Write-Error "No MSFT_PrintJob objects found with property 'JobId' equal to '$ID'." -Category ObjectNotFound
    }
}

function Remove-PrintJob {
    [CmdletBinding()]
    param([Parameter(Mandatory = $true)][string]$PrinterName, [Parameter(Mandatory = $true)][int]$ID)
    Write-PrintLog "remove`t$PrinterName`t$ID"
    $found = Use-PrintQueue {
        param($state, $settings)
        if ($settings.removeFails) { return , 'denied' }
        $name = Find-QueueName $state $PrinterName
        if ($null -eq $name) { return , $false }
        $before = @($state.queues[$name]).Count
        $state.queues[$name] = @(@($state.queues[$name]) | Where-Object { $null -ne $_ -and $_.ID -ne $ID })
        return , ($before -ne @($state.queues[$name]).Count)
    }
    if ($found -is [string]) { throw "Access was denied." }
    if (-not $found) { Write-Error "No MSFT_PrintJob objects found with property 'JobId' equal to '$ID'." -Category ObjectNotFound }
}

$script:HangingProcesses = @()

# Start-Process with the PrintTo verb prints into the fixture queue; every other use goes to the
# real cmdlet. -WindowStyle is dropped there: PowerShell 7 refuses it off Windows.
function Start-Process {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string]$FilePath,
        [Parameter(Position = 1)][string[]]$ArgumentList,
        [string]$Verb,
        [string]$WindowStyle,
        [switch]$PassThru,
        [switch]$Wait,
        [switch]$NoNewWindow,
        [string]$WorkingDirectory
    )
    if ($Verb -ne 'PrintTo') {
        $forward = @{} + $PSBoundParameters
        [void]$forward.Remove('WindowStyle')
        return Microsoft.PowerShell.Management\Start-Process @forward
    }
    # The shell splits the verb's parameters by the Windows command-line rules and hands the first
    # one to the handler's "%2": a name in double quotes stays whole, an unquoted one ends at a space.
    $parameters = (@($ArgumentList) -join ' ').TrimStart()
    if ($parameters.StartsWith('"')) {
        $end = $parameters.IndexOf('"', 1)
        $printer = if ($end -lt 0) { $parameters.Substring(1) } else { $parameters.Substring(1, $end - 1) }
    } else {
        $printer = ($parameters -split '\s+')[0]
    }
    Write-PrintLog "verb`t$printer`t$FilePath"
    if (-not (Test-Path -LiteralPath $FilePath)) {
        throw "This command cannot be run due to the error: The system cannot find the file specified."
    }
    $settings = Get-FixturePrintSettings
    switch ($settings.verb) {
        'fail' { throw "This command cannot be run due to the error: No application is associated with the specified file for this operation." }
        'hang' {
            # The application printed and stays open, as some PDF readers do.
            Use-PrintQueue { param($state, $settings) Add-PrintedJob $state $settings $printer $FilePath } | Out-Null
            $process = Microsoft.PowerShell.Management\Start-Process -FilePath 'sleep' -ArgumentList '120' -PassThru
            $script:HangingProcesses += $process.Id
            if ($PassThru) { return $process }
            return
        }
        default {
            Use-PrintQueue { param($state, $settings) Add-PrintedJob $state $settings $printer $FilePath } | Out-Null
            # A real short-lived program, so Wait-Process finds it running as it would find the
            # application behind the verb.
            $process = Microsoft.PowerShell.Management\Start-Process -FilePath 'sleep' -ArgumentList '0.5' -PassThru
            if ($PassThru) { return $process }
        }
    }
}

# Wait-Process with the fixture's cap on -Timeout; a hanging print verb's process is ended after
# the wait, so no test leaves it behind.
function Wait-Process {
    [CmdletBinding()]
    param([int[]]$Id, [int]$Timeout = -1)
    $settings = Get-FixturePrintSettings
    if ($null -ne $settings.waitTimeoutSec -and ($Timeout -lt 0 -or $Timeout -gt $settings.waitTimeoutSec)) {
        $Timeout = [int]$settings.waitTimeoutSec
    }
    try {
        if ($Timeout -ge 0) { Microsoft.PowerShell.Management\Wait-Process -Id $Id -Timeout $Timeout }
        else { Microsoft.PowerShell.Management\Wait-Process -Id $Id }
    } finally {
        foreach ($one in $Id) {
            if ($script:HangingProcesses -contains $one) { Stop-Process -Id $one -ErrorAction SilentlyContinue }
        }
    }
}

Export-ModuleMember -Function Get-Printer, Get-PrintJob, Remove-PrintJob, Start-Process, Wait-Process
