# shellcheck shell=bash
# Helpers shared by the scripts; sourced, not run:
#   source "$(dirname "$0")/lib.sh"
# vc_root is the repository's folder.
vc_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# vc_build FOLDER TYPE TARGET...: configures the build folder with that build type and builds
# the targets, quietly.
vc_build() {
  local build="$1" type="$2"
  shift 2
  cmake -S "$vc_root" -B "$build" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
}

# vc_stale FILE SOURCE: true when FILE is missing, empty, or older than SOURCE, so that what
# was made from SOURCE is made again after it changes.
vc_stale() {
  [ ! -s "$1" ] || [ "$2" -nt "$1" ]
}

# vc_sample_file FOLDER MB [SEED]: the path of FOLDER/savedvars-<MB>mb-seed<SEED>.lua, a
# saved-variables file of about MB megabytes written by the project's generator (built in the
# build folder FOLDER, which must be configured) and kept for later runs; seed 1 by default.
vc_sample_file() {
  local build="$1" mb="$2" seed="${3:-1}"
  local gen="$build/vc-gen-savedvars" file="$build/savedvars-${mb}mb-seed${seed}.lua"
  cmake --build "$build" -j"$(nproc)" --target vc-gen-savedvars >/dev/null || return 1
  if vc_stale "$file" "$gen"; then
    "$gen" --size-mb "$mb" --seed "$seed" --out "$file" || return 1
  fi
  echo "$file"
}

# ---- sample game folders

# vc_saved_variables ACCOUNT: makes the account folder's SavedVariables folder and prints it.
vc_saved_variables() {
  mkdir -p "$1/SavedVariables"
  echo "$1/SavedVariables"
}

# vc_sample_addon FLAVOR VERSION [PACK]: the add-on in the flavor folder, its table of contents
# giving VERSION and, with PACK, its data pack of that version.
vc_sample_addon() {
  local dir="$1/Interface/AddOns/Velmora"
  mkdir -p "$dir"
  printf '## Interface: 110002\n## Title: Velmora\n## Version: %s\n' "$2" >"$dir/Velmora.toc"
  if [ -n "${3:-}" ]; then
    mkdir -p "$dir/Data"
    printf 'Velmora_Pack = {\n  version = "%s",\n}\n' "$3" >"$dir/Data/Pack.lua"
  fi
}

# vc_sample_game GAME FILE [VERSION]: a game folder whose one flavor, _retail_, has one account,
# BENCH, whose Velmora.lua is FILE (a hard link when possible, else a copy); with VERSION the
# add-on is installed too. Prints the path of that Velmora.lua.
vc_sample_game() {
  local saved
  saved="$(vc_saved_variables "$1/_retail_/WTF/Account/BENCH")"
  if [ -n "${3:-}" ]; then vc_sample_addon "$1/_retail_" "$3"; fi
  ln "$2" "$saved/Velmora.lua" 2>/dev/null || cp "$2" "$saved/Velmora.lua"
  echo "$saved/Velmora.lua"
}

# ---- measuring

# median [COLUMN]: the median of the numbers on standard input (of that column, default 1);
# of an even count, the mean of the middle two.
median() {
  awk -v c="${1:-1}" '{print $c}' | sort -g | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# vc_gzip_seconds RUNS INPUT OUTPUT: the median wall time in seconds of RUNS runs of
# `gzip -6 -n` compressing INPUT into OUTPUT.
vc_gzip_seconds() {
  local run start end
  for ((run = 1; run <= $1; run++)); do
    start="$(date +%s.%N)"
    gzip -6 -n -c "$2" >"$3"
    end="$(date +%s.%N)"
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
  done | median 1
}
