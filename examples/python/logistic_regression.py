"""Box-constrained logistic regression on generated data.

The coefficients of a logistic model are fitted by maximum likelihood with
each coefficient kept in [-2, 2] (prior knowledge of their size, say), and
the intercept free. The true coefficients put some of them on the box.

    PYTHONPATH=build/python python3 examples/python/logistic_regression.py
"""

import numpy as np

import kestrin

rng = np.random.default_rng(7)
samples, features = 5000, 20
X = rng.standard_normal((samples, features))
true_w = np.concatenate([rng.uniform(-2.5, 2.5, features), [0.5]])  # last: intercept
A = np.column_stack([X, np.ones(samples)])
y = (rng.uniform(size=samples) < 1.0 / (1.0 + np.exp(-A @ true_w))).astype(float)


def negative_log_likelihood(w):
    z = A @ w
    # log(1 + exp(z)) - y z, written to avoid overflow for large |z|.
    loss = np.logaddexp(0.0, z) - y * z
    p = 0.5 * (1.0 + np.tanh(0.5 * z))  # the logistic function, stably
    return float(loss.sum()), A.T @ (p - y)


bounds = [(-2.0, 2.0)] * features + [(None, None)]
check = kestrin.check_gradient(negative_log_likelihood, np.zeros(features + 1))
print(check.verdict)

result = kestrin.minimize(negative_log_likelihood, np.zeros(features + 1), bounds, history=True)
print(result)
on_box = np.sum(np.abs(result.x[:features]) == 2.0)
print(f"{on_box} of {features} coefficients on the box; intercept {result.x[-1]:.4f}")
print("true  :", np.round(true_w, 2))
print("fitted:", np.round(result.x, 2))
