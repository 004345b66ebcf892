"""The groups of benchmarks that bench/run's modes run, one module a group."""
