# What the bench scripts share; sourced, not run.

# require TOOL...: stops the script when a tool is missing.
require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install hyperfine time)" >&2; exit 1; }
  done
}

# enter_work_dir: into WORK_DIR if set (kept), else a fresh directory under
# ${TMPDIR:-/tmp}, removed when the script exits.
enter_work_dir() {
  if [[ -n "${WORK_DIR:-}" ]]; then
    work=$WORK_DIR
    mkdir -p "$work"
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/tald-bench-XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  cd "$work"
}
