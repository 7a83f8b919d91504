pytest_plugins = ["zdvnotify.pytest_plugin"]
