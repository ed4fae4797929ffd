"""Local stand-in for every remote service of QuorbaDialer, on 127.0.0.1."""
