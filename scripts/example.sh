#!/usr/bin/env bash
# Installs sorrelvex into .venv312 and runs the capture quick start.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_system_packages
make_venv .venv312 3.12 .
.venv312/bin/python examples/capture_quickstart.py
