"""Many Locust users that never wait, for the test of how many cycles one process keeps in
flight."""
from locust import constant

from zdvnotify.locust import ZdvUser


class Eager(ZdvUser):
    wait_time = constant(0)
    expect_code = "0"
