#!/usr/bin/env bash
# Makes our own onboarding music: two short, quiet synthesized tracks (a soft
# chord pad for the loop, a rising closing phrase), encoded small as MP3 into
# frontend/public/audio/. Installs sox and lame through apt when missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/frontend/public/audio"
mkdir -p "$out"

need=()
command -v sox >/dev/null || need+=(sox)
command -v lame >/dev/null || need+=(lame)
if ((${#need[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A pad of three sine tones with slow tremolo, faded at both ends so the loop
# joins softly.
pad() { # name seconds f1 f2 f3
  sox -n -r 22050 -c 1 "$work/$1.wav" \
    synth "$2" sine "$3" sine "$4" sine "$5" channels 1 \
    tremolo 0.25 40 gain -14 fade q 1.5 "$2" 1.5
}

pad a 8 220 277.18 329.63     # A major
pad b 8 196 246.94 293.66     # G major
sox "$work/a.wav" "$work/b.wav" "$work/loop.wav" reverb 40
lame --quiet -m m -b 32 "$work/loop.wav" "$out/the-softest-hour.mp3"

# The closing phrase: three rising notes over a held pad, 5 s.
sox -n -r 22050 -c 1 "$work/n1.wav" synth 0.6 sine 523.25 fade q 0.02 0.6 0.3 gain -10
sox -n -r 22050 -c 1 "$work/n2.wav" synth 0.6 sine 659.25 fade q 0.02 0.6 0.3 gain -10
sox -n -r 22050 -c 1 "$work/n3.wav" synth 3.8 sine 783.99 fade q 0.02 3.8 2.5 gain -10
sox "$work/n1.wav" "$work/n2.wav" "$work/n3.wav" "$work/phrase.wav"
pad c 5 261.63 329.63 392
sox -m "$work/phrase.wav" "$work/c.wav" "$work/closing.wav" reverb 50 trim 0 5
lame --quiet -m m -b 32 "$work/closing.wav" "$out/slow-bloom.mp3"

ls -l "$out"
