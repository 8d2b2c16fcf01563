# The Debian 12 packages quorvel builds, runs and tests with. Sourced by the other scripts.
QUORVEL_RUN_PACKAGES="g++ cmake make libegl1 libegl-dev libgl1-mesa-dri libvulkan1 libvulkan-dev mesa-vulkan-drivers libpci3 libpci-dev pci.ids libdrm-dev nlohmann-json3-dev"
QUORVEL_PACKAGE_PACKAGES="$QUORVEL_RUN_PACKAGES g++-mingw-w64-x86-64 dpkg-dev lintian python3 util-linux"
# chromium shows the summary's HTML page headless, driven through its DevTools protocol by
# python3-websocket; sqlite3 loads the summary's rows; vulkaninfo (vulkan-tools) writes the
# profiles judge reads; Khronos' validation layer checks the probe; python3-dask runs the
# support tool over shards of a fleet as the docs show.
QUORVEL_TEST_PACKAGES="$QUORVEL_PACKAGE_PACKAGES libgtest-dev wine wine64 xvfb xauth nsis chromium python3-websocket sqlite3 vulkan-tools vulkan-validationlayers python3-dask"

quorvel_install() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$@"
}
