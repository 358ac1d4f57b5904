"""What tests/e2e/run hands to pytest through the environment."""

import os
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Settings:
    binary: Path  # the telvo-desktop under test
    artifacts: Path  # root of the per-test artifact folders
    work: Path  # scratch folder of this run, removed by the runner
    ca_cert: Path  # the throw-away test CA (PEM)
    ca_bundle: Path  # system bundle + test CA, mounted over the system bundle
    server_cert: Path  # certificate for 127.0.0.1-3 and localhost, signed by the CA
    server_key: Path


def _path(name: str) -> Path:
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(
            f"{name} is not set: run the end-to-end tests through tests/e2e/run BINARY"
        )
    return Path(value)


def load() -> Settings:
    return Settings(
        binary=_path("TELVO_E2E_BINARY"),
        artifacts=_path("TELVO_E2E_ARTIFACTS"),
        work=_path("TELVO_E2E_WORK"),
        ca_cert=_path("TELVO_E2E_CA_CERT"),
        ca_bundle=_path("TELVO_E2E_CA_BUNDLE"),
        server_cert=_path("TELVO_E2E_SERVER_CERT"),
        server_key=_path("TELVO_E2E_SERVER_KEY"),
    )
