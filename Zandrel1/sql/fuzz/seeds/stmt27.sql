SELECT a
FROM t -- comment
WHERE /* block */ b = 'x'