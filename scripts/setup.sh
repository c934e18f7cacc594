#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (run as root); with --tests also
# what the tests and benchmarks need. Packages already present are left
# alone, so a second run costs only the check.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source libflac-dev libvorbis-dev libfftw3-dev
    libsoxr-dev       # the converter's resampler
    libsndfile1-dev   # the decoder of recordings and impulses
    libjack-jackd2-dev # JACK beside ALSA in the standalone application
    libexpat1-dev     # the XML reader of patches, settings and plug-in records
    fonts-dejavu-core fonts-dejavu-extra # the typefaces the user interface embeds
)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth libgl1-mesa-dri
        python3-numpy python3-mido
        jalv jackd2 ecasound # a real LV2 host on a dummy JACK server, for the plug-in test
        swh-lv2 dragonfly-reverb-lv2 # third-party LV2 plug-ins for the plug-in scan and editor-window tests
        synthv1-lv2 # a third-party LV2 instrument for the hosting tests
        lv2-dev sordi lilv-utils # lv2_validate and lv2info, for the bundle test
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
