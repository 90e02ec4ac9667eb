"""The step runner (tests/win/step_runner.cpp) on a real setup file with faults put
into the platform table, its engine's probe records read back as for a whole run
(harness.run_steps gives the runner's state alone)."""
import harness


class Steps:
    """One step runner process: its key=value output and the probe's records."""

    def __init__(self, values, records, stdout):
        self.values, self.records, self.stdout = values, records, stdout

    def __getitem__(self, key):
        return self.values[key]

    def number(self, key):
        return int(self.values[key])

    @property
    def command_line(self):
        return bytes.fromhex(self.values["commandline_hex"]).decode(harness.ANSI)

    @property
    def record(self):
        if len(self.records) != 1:
            raise AssertionError(f"expected one probe record, got {len(self.records)}:\n{self.stdout}")
        return self.records[0]


def run_steps(setup_exe, temp, probe_dir, options=(), steps=("find", "prepare", "extract", "run")):
    """Runs the steps on setup_exe (a Unix path) with `temp` (a Unix folder) as the
    temporary path; probe records go to probe_dir. Each option is one argument. Give
    --wait or --settle when the records are read: the runner does not outlive its engine
    otherwise."""
    args = ["--module=" + harness.windows_path(setup_exe),
            "--tmp=" + harness.windows_path(temp).rstrip("\\") + "\\"] + list(options) + list(steps)
    values = harness.run_steps(*args, env={"ZU_PROBE_OUT": harness.windows_path(probe_dir)})
    stdout = "\n".join(f"{k}={v}" for k, v in values.items())
    return Steps(values, harness.read_records(probe_dir), stdout)
