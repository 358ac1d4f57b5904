"""A private home folder with its XDG folders, and where the program keeps its files there."""

import os
from pathlib import Path

APP_ID = "com.kestrova.telvo.desktop"


class Home:
    def __init__(self, root: Path):
        self.root = root
        self.config = root / ".config"
        self.state = root / ".local" / "state"
        self.data = root / ".local" / "share"
        self.cache = root / ".cache"
        self.runtime = root / "run"
        for folder in (self.config, self.state, self.data, self.cache):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)

    def env(self) -> dict:
        return {
            "HOME": str(self.root),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_STATE_HOME": str(self.state),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
        }

    def log_dir(self, test: bool = False) -> Path:
        return self.state / ("TelvoDesktop-test" if test else "TelvoDesktop")

    def log_path(self, test: bool = False) -> Path:
        return self.log_dir(test) / "telvo.log"

    def config_dir(self, test: bool = False) -> Path:
        base = self.config / APP_ID
        return base / "test" if test else base


def state_base(env: dict) -> Path | None:
    """The folder the program puts its log folder in, for a process environment."""
    state = env.get("XDG_STATE_HOME")
    if state:
        return Path(os.fsdecode(state))
    home = env.get("HOME")
    if home is not None:
        return Path(os.fsdecode(home)) / ".local" / "state"
    return None
