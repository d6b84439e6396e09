/** done ÷ total as a whole percentage, halves rounded up; none without a total. */
export function percent(done: number, total: number | undefined): number | undefined {
  if (total === undefined || !(total > 0)) return undefined;
  return Math.floor((done / total) * 100 + 0.5);
}
