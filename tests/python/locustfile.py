"""The Locust users of the distributed test: notifications through zdvnotify's ZdvUser, one
class with placeholders in its fields and one running a scenario's steps."""
import os

from locust import constant

from zdvnotify.locust import ZdvUser


class Till(ZdvUser):
    wait_time = constant(0.01)
    user = "till-7"
    module = "POS07"
    fields = [("Txn", "{{seq}}"), ("Amount", "{{amount:1-500}}"), ("Currency", "EUR")]
    expect_code = "0"


class Shopper(ZdvUser):
    wait_time = constant(0.01)
    scenario = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locust_flow.json")
