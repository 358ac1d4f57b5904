// Injected into tab web views; filled in with the page bridge.
