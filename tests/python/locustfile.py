"""The Locust users of the distributed test: notifications through zdvnotify's ZdvUser."""
from locust import constant

from zdvnotify.locust import ZdvUser


class Till(ZdvUser):
    wait_time = constant(0.01)
    user = "till-7"
    alarm_type = "ATM_POS Transaction"
    module = "POS07"
    fields = [("Amount", "12.50"), ("Currency", "EUR")]
    expect_code = "0"
