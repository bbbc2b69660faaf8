# Stand-ins for the Windows print cmdlets. Printers and queues come from the JSON fixture file that
# $env:CORVANTA_PRINT_FIXTURE names:
#   {
#     "preamble": "text written before the objects (optional)",
#     "printers": [ { "Name": "Office", "PrinterStatus": 0, "WorkOffline": false }, ... ],
#     "queues":   { "Office": [ { "ID": 3, "JobStatus": "Printing" } ] }
#   }
# Values are passed through as the fixture gives them, so a test can hand the agent the odd shapes
# real drivers produce (a missing Name, a status written as 4.0 or "4").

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

function Get-PrintJob {
    [CmdletBinding()]
    param([Parameter(Mandatory = $true)][string]$PrinterName, [int]$ID = -2147483648)
    $fixture = Read-PrintFixture
    $queue = $null
    if ($null -ne $fixture -and $null -ne $fixture.queues) {
        $queue = $fixture.queues.PSObject.Properties | Where-Object { $_.Name -ceq $PrinterName } | Select-Object -First 1
    }
    if ($null -eq $queue) {
        Write-Error "The specified printer was not found." -Category ObjectNotFound
        return
    }
    foreach ($job in @($queue.Value)) {
        if ($PSBoundParameters.ContainsKey('ID') -and $job.ID -ne $ID) { continue }
        [pscustomobject]@{ ID = $job.ID; JobStatus = $job.JobStatus; PrinterName = $PrinterName }
    }
    if ($PSBoundParameters.ContainsKey('ID') -and -not (@($queue.Value) | Where-Object { $_.ID -eq $ID })) {
        Write-Error "No MSFT_PrintJob objects found with property 'JobId' equal to '$ID'." -Category ObjectNotFound
    }
}

Export-ModuleMember -Function Get-Printer, Get-PrintJob
