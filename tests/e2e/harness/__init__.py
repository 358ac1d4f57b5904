"""End-to-end harness: the per-test environment and the fakes the program talks to.

Each fake lives in a module of its own and has start()/stop() (or is a plain
object registered for clean-up with ``E2eEnv.on_teardown``); ``E2eEnv`` in
``env.py`` owns them for one test.
"""
