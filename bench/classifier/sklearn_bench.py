"""scikit-learn's RandomForestRegressor on the training set the C++ benchmark wrote."""
import sys
import time

import numpy as np
from sklearn.ensemble import RandomForestRegressor

ours = float(sys.argv[1])
X = np.fromfile("train_X.f64", dtype=np.float64).reshape(-1, 10)
y = np.fromfile("train_y.f64", dtype=np.float64)
times = []
for _ in range(3):
    forest = RandomForestRegressor(n_estimators=100, min_samples_leaf=1, max_features=1 / 3,
                                   n_jobs=-1, random_state=42)
    start = time.perf_counter()
    forest.fit(X, y)
    times.append(time.perf_counter() - start)
sk = sorted(times)[len(times) // 2]
print(f"scikit-learn RandomForestRegressor (100 trees, leaf 1, 1/3 features, all cores) "
      f"on {len(y)} samples: median {sk:.3f} s (min {min(times):.3f} s)")
print(f"ratio scikit-learn / train(): {sk / ours:.2f}")
