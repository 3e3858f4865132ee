# Sourced by the scripts that build: the default number of compile jobs.
# A g++ job of this tree peaks near 2 GB, so the machine runs as many as
# its cores and its available memory both allow, at least one.
# SLATEWING_JOBS, when set, is taken as it stands.
slatewing_build_jobs() {
  if [ -n "${SLATEWING_JOBS:-}" ]; then
    echo "$SLATEWING_JOBS"
    return
  fi
  local cores avail_kb by_memory
  cores=$(nproc 2>/dev/null || echo 1)
  avail_kb=$(awk '/^MemAvailable:/ { print $2; exit }' /proc/meminfo 2>/dev/null)
  if [[ ${avail_kb:-} =~ ^[0-9]+$ ]]; then
    by_memory=$((avail_kb / (2 * 1024 * 1024)))
  else
    by_memory=$cores  # no figure to go by: the cores alone
  fi
  local jobs=$((cores < by_memory ? cores : by_memory))
  echo $((jobs < 1 ? 1 : jobs))
}
