# Sourced by the run, launch and test commands: what the run command builds and where the program
# lies in a build tree. The test command builds the same targets and starts the program through
# scripts/launch.sh, so that a broken run command fails it.
program_targets=(NexelViewApp jx-inject qv-xvfb-monitor)
program_path="Wicket/App/Nexel View"
# Launched by the program, found beside it.
program_companions=(CorvexLauncher jx-kextutil jx-kextunload)
# For the user, beside the program: jx-inject plugs a simulated display device (see the README).
program_tools=(jx-inject)

# check_program_targets <tree>: whether the program's target in a Ninja tree builds the program
# (a target name can also be the phony of another output of the same name).
# The answer is read whole before it is searched: under pipefail, a grep -q that stops at the
# match can end ninja with SIGPIPE and fail the check.
check_program_targets() {
  local answer
  answer=$(ninja -C "$1" -t query "${program_targets[0]}" 2>/dev/null) || answer=""
  if ! grep -qxF "    $program_path" <<<"$answer"; then
    echo "${program_targets[0]} does not build $program_path in $1" >&2
    return 1
  fi
}
